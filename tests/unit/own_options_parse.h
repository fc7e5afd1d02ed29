// Runs the own command-line parser on a fresh settings record, as start-up does.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "driver/options/own_options.h"

inline const trov::Settings& parse_own_command_line(std::vector<std::string> args) {
    static std::vector<std::string> keep;
    static std::vector<char*> argv;
    keep = std::move(args);
    argv.clear();
    for (auto& a : keep) argv.push_back(a.data());
    argv.push_back(nullptr);
    trov::mutable_settings() = trov::Settings{};
    trov::parse_own_options(static_cast<int>(keep.size()), argv.data());
    return trov::settings();
}
