#include "win32/tables.h"

#include "support/tsv_table.h"

#include <fstream>
#include <sstream>

namespace host {

std::vector<Row> ReadTable(const std::string &path) { return tsv::ReadTable(path); }

Row FindRow(const std::string &path, const std::string &key) {
    for (const Row &row : ReadTable(path))
        if (!row.empty() && row[0] == key) return row;
    return {};
}

std::vector<std::string> FirstColumn(const std::string &path) {
    std::vector<std::string> keys;
    for (const Row &row : ReadTable(path))
        if (!row.empty()) keys.push_back(row[0]);
    return keys;
}

// A line ends at every LF, at the last byte of the block and in front of the
// first NUL after position 0; CR is never drawn.
std::vector<std::string> DrawnLines(const std::vector<unsigned char> &block) {
    std::vector<std::string> lines;
    std::string line;
    const size_t n = block.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = block[i];
        if (c != '\n' && c != '\r') line += static_cast<char>(c);
        const bool nulNext = i + 1 < n && block[i + 1] == 0;
        if (c == '\n' || i == n - 1 || nulNext) {
            lines.push_back(line);
            line.clear();
        }
        if (nulNext) break;
    }
    return lines;
}

}  // namespace host
