// The expected-result tables of tests/fixtures, read as the Linux
// integration tests read them: '#' lines are comments, the first other line
// names the columns, fields are separated by tabs.
#pragma once

#include <string>
#include <vector>

namespace host {

using Row = std::vector<std::string>;

std::vector<Row> ReadTable(const std::string &path);
// The row whose first field is `key`; empty when there is none.
Row FindRow(const std::string &path, const std::string &key);
std::vector<std::string> FirstColumn(const std::string &path);

// Renderer's line walk over a CF_TEXT block: the texts drawn, line by line.
std::vector<std::string> DrawnLines(const std::vector<unsigned char> &block);

}  // namespace host
