#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/clip_reader.h"
#include "host/cli/commands.h"
#include "host/normalise.h"
#include "host/result_code.h"

namespace vexclip::cli {
namespace {

struct Row {
    std::vector<std::string> cells;
};

std::string RowOrderName(int32_t order) { return order == FLT_ROW_ORDER_BOTTOM_UP ? "bottom-up" : "top-down"; }

}  // namespace

int RunInfo(const host::Module &module, const InfoOptions &options)
{
    int status = kExitOk;
    nlohmann::json all = nlohmann::json::array();
    std::vector<Row> rows{{{"FILE", "LAYOUT", "WIDTH", "HEIGHT", "BPP", "IMAGE SIZE", "COMPRESSION", "ROW ORDER"}}};
    for (const auto &file : options.files) {
        try {
            const host::ClipDescription d = host::DescribeClip(module, file);
            const FltImageInfo &i = d.info;
            if (options.json) {
                all.push_back({{"file", file},
                               {"layout", host::LayoutName(d.layout)},
                               {"formatId", i.formatId},
                               {"width", i.width},
                               {"height", i.height},
                               {"bitsPerPixel", i.bitsPerPixel},
                               {"imageSize", i.imageSize},
                               {"compression", std::string(i.compression)},
                               {"rowOrder", i.rowOrder},
                               {"colorOrder", i.colorOrder}});
            } else {
                rows.push_back({{file, host::LayoutName(d.layout), std::to_string(i.width),
                                 std::to_string(i.height), std::to_string(i.bitsPerPixel),
                                 std::to_string(i.imageSize), i.compression,
                                 std::to_string(i.rowOrder) + " (" + RowOrderName(i.rowOrder) + ")"}});
            }
        } catch (const host::ClipError &error) {
            status = kExitFailed;
            if (options.json) {
                nlohmann::json entry{{"file", file}, {"message", error.what()}};
                entry["error"] = error.code() != 0 ? host::ResultName(error.code()) : "HOST_ERROR";
                all.push_back(entry);
            } else {
                std::cerr << "vexclip: " << error.what() << '\n';
            }
        } catch (const std::exception &error) {
            status = kExitFailed;
            if (options.json) {
                all.push_back({{"file", file}, {"error", "HOST_ERROR"}, {"message", error.what()}});
            } else {
                std::cerr << "vexclip: " << file << ": " << error.what() << '\n';
            }
        }
    }
    if (options.json) {
        std::cout << all.dump(2) << '\n';
    } else if (rows.size() > 1) {
        std::vector<std::size_t> widths(rows[0].cells.size(), 0);
        for (const auto &row : rows) {
            for (std::size_t c = 0; c < row.cells.size(); ++c) widths[c] = std::max(widths[c], row.cells[c].size());
        }
        for (const auto &row : rows) {
            std::string line;
            for (std::size_t c = 0; c < row.cells.size(); ++c) {
                const bool numeric = c >= 2 && c <= 5;
                const std::string pad(widths[c] - row.cells[c].size(), ' ');
                line += numeric ? pad + row.cells[c] : row.cells[c] + (c + 1 < row.cells.size() ? pad : "");
                if (c + 1 < row.cells.size()) line += "  ";
            }
            std::cout << line << '\n';
        }
    }
    return status;
}

}  // namespace vexclip::cli
