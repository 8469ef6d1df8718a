// Other programs and folders for the Windows tests: a copy of the idle
// program under any name, and ending whatever was started from a folder.
#pragma once

#include <filesystem>
#include <string>

namespace mirevo::testing {

// A new empty folder under the temporary folder.
std::filesystem::path fresh_temp_folder(const std::string& prefix);

// A program built beside this test program (the idle program, the editor,
// mirevo.exe, the stand-in browser).
std::filesystem::path built_beside_tests(const std::string& file);

// Copies the idle program (built beside this test program) to `path`,
// making the folders on the way.
void install_idle_program(const std::filesystem::path& path);

// Ends every process whose image lies under `folder` and waits (a few
// seconds at most) for each to be gone.
void end_programs_under(const std::filesystem::path& folder);

// Removes a folder and what it holds; retried for a while, since Windows
// keeps the files of a process that has just ended busy for a moment.
void remove_folder(const std::filesystem::path& folder);

// The path as the platform takes Windows paths: UTF-8.
std::string utf8_path(const std::filesystem::path& path);

}  // namespace mirevo::testing
