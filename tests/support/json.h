// A small JSON reader for the reference data of the sample files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct Json {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const;
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    bool isNull() const { return kind == NUL; }
};

// Throws std::runtime_error on malformed input.
Json ParseJson(const std::string& text);
Json ReadJsonFile(const std::string& path);
