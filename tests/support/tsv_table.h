// The expected-result tables of tests/fixtures: '#' lines are comments, the
// first other line names the columns, fields are separated by tabs. Shared by
// the Linux integration tests and the Windows test host.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsv {

using Row = std::vector<std::string>;

inline std::vector<Row> ReadTable(const std::string &path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        Row row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tsv
