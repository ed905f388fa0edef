/*
 * Installs the fake runner program in a resource directory under both the x64 and the x86 program
 * name, replacing files already there.
 */
#include "test_support/fake_runner.hpp"

#include "launch/runner_contract.hpp"

namespace test_support::fake_runner {

void install(const std::filesystem::path& resource_dir) {
  namespace fs = std::filesystem;
  fs::create_directories(resource_dir);
  for (auto name : {launch::runner::program_x64, launch::runner::program_x86})
    fs::copy_file(TERVANE_FAKE_RUNNER_PATH, resource_dir / name, fs::copy_options::overwrite_existing);
}

}  // namespace test_support::fake_runner
