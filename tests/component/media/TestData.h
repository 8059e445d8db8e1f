// The captured exchanges and media under tests/data, read whole.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testdata {

// tests/data/<relative> as bytes; empty when the file is missing, so the
// test fails on the content rather than here.
inline std::vector<std::uint8_t> ReadBytes(const std::string& relative)
{
    std::ifstream in(std::string(LVP_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& relative)
{
    std::ifstream in(std::string(LVP_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A capture of datagrams as tests/data/rtp keeps them: each one preceded by
// its length in two bytes, big-endian. A record cut short ends the list.
inline std::vector<std::vector<std::uint8_t>> ReadRecords(const std::string& relative)
{
    const std::vector<std::uint8_t> all = ReadBytes(relative);
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t i = 0; i + 2 <= all.size();) {
        const std::size_t n = (std::size_t(all[i]) << 8) | all[i + 1];
        if (i + 2 + n > all.size()) break;
        records.emplace_back(all.begin() + i + 2, all.begin() + i + 2 + n);
        i += 2 + n;
    }
    return records;
}

}  // namespace testdata
