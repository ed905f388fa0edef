/*
 * Counts failed comparisons and prints them without stopping the test, so one run can show several
 * failures. CHECK and CHECK_EQ add their source text and line; check_equal compares and, on a
 * mismatch, turns both sides into text through the shown overloads. The total gathers in
 * check_failures, which the program reads at the end to choose its exit code.
 */
#pragma once

// The few checks the wine test program needs (GoogleTest is not cross-built): each failure prints
// what was compared, what came and what was expected, and counts.

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

using Lines = std::vector<std::string>;

inline int check_failures = 0;

inline void check_failed(int line, const std::string& what) {
  ++check_failures;
  std::printf("    line %d: %s\n", line, what.c_str());
  std::fflush(stdout);
}

inline std::string shown(const std::string& text) { return "\"" + text + "\""; }
inline std::string shown(const char* text) { return text != nullptr ? shown(std::string(text)) : "null"; }
inline std::string shown(const Lines& lines) {
  std::string out = "{";
  for (const auto& line : lines) out += "\n        " + shown(line);
  return out + "}";
}
inline std::string shown(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}
template <class T>
  requires std::is_integral_v<T> || std::is_enum_v<T>
std::string shown(T value) {
  char text[48];
  // A negative value is sign-extended to 64 bits first, so the failure code 0x8876086a in a 32-bit
  // HRESULT is shown as -2005530518 (0xffffffff8876086a).
  const auto wide = static_cast<unsigned long long>(value);
  std::snprintf(text, sizeof text, "%lld (0x%llx)", static_cast<long long>(value), wide);
  return text;
}

template <class A, class B>
void check_equal(const A& got, const B& expected, const char* got_text, const char* expected_text, int line) {
  if (got == expected) return;
  check_failed(line, std::string(got_text) + " == " + expected_text + "\n      got:      " + shown(got) +
                         "\n      expected: " + shown(expected));
}

#define CHECK(condition) ((condition) ? void() : check_failed(__LINE__, "CHECK(" #condition ")"))
#define CHECK_EQ(got, expected) check_equal((got), (expected), #got, #expected, __LINE__)
