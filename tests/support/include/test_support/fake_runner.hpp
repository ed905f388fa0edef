#pragma once
// The fake game runner: a small program that records how it was started and behaves as a test
// asks, through variables that a launch profile sets (NAME=VALUE tokens), never the test's own
// environment.
//
// It reads its standard input to the end, writes a JSON record
//   {"argv":[...],"env":{"UNITY_QX_...":"...","TERVANE_GFX_...":"..."},"cwd":"...","stdin":"..."}
// (the runner's and the graphics layer's variables, by name), prints one known line to each of its
// standard streams, appends a known line to the file after its last "-l", then, when asked, waits
// until one byte or the end can be read from a FIFO, and ends with the chosen code or signal.
#include <filesystem>
#include <string_view>

namespace test_support::fake_runner {

inline constexpr std::string_view record_var = "TERVANE_FAKE_RUNNER_RECORD";  // default: "fake_runner.json" in its folder
inline constexpr std::string_view exit_var = "TERVANE_FAKE_RUNNER_EXIT";      // decimal exit code, default 0
inline constexpr std::string_view signal_var = "TERVANE_FAKE_RUNNER_SIGNAL";  // signal number to end with
inline constexpr std::string_view wait_var = "TERVANE_FAKE_RUNNER_WAIT";      // FIFO to wait on

inline constexpr std::string_view stdout_line = "fake runner: standard output\n";
inline constexpr std::string_view stderr_line = "fake runner: standard error\n";
inline constexpr std::string_view log_line = "fake runner: log\n";

// Copies the built program into the folder as qxrunner64.exe and qxrunner.exe.
void install(const std::filesystem::path& resource_dir);

}  // namespace test_support::fake_runner
