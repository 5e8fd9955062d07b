// Reading a process-data log file as a person reads its columns.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The rows of a process-data log written so far (its header and a row still being written left
// out), each split at its ";": time, port, input length, inputs valid, the 32 input columns, the
// output length, the outputs.
inline std::vector<std::vector<std::string>> LogRows(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::vector<std::string>> rows;
    std::size_t at = text.find("\r\n"); // past the header
    while (at != std::string::npos) {
        const std::size_t end = text.find("\r\n", at + 2);
        if (end == std::string::npos) break;
        std::vector<std::string> fields;
        std::stringstream row(text.substr(at + 2, end - at - 2));
        for (std::string field; std::getline(row, field, ';');) fields.push_back(field);
        rows.push_back(std::move(fields));
        at = end;
    }
    return rows;
}
