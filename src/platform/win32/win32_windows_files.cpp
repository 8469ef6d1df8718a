// Windows paths: file attributes and folder listings by pattern.
#include "platform/win32/win32_areas.h"

// <windows.h> must come before the other system headers.
#include <windows.h>

#include <vector>

#include "platform/win32_util.h"

namespace mirevo::win32 {

namespace {

class Win32WindowsFiles final : public platform::WindowsFiles {
  public:
    // Reports just whether the attributes could be read, so a folder gives true as well as a file.
    bool get_file_attributes(std::string_view path) override {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
    }

    // Gives bare names without their folder. They stay UTF-16, so a name with an unpaired
    // surrogate comes through unchanged.
    Result<std::vector<std::u16string>> find_files(std::string_view pattern) override {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW found;
        // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
        HANDLE find = FindFirstFileExW(wide(pattern).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            // A folder that does not exist gives ERROR_PATH_NOT_FOUND instead and is reported as
            // an error.
            if (code == ERROR_FILE_NOT_FOUND) return names;  // the folder is there, empty
            return make_error(error_text(code));
        }
        do {
            // A pattern such as * also matches the entries for the folder itself and its parent,
            // which are dropped.
            auto name = units_of(found.cFileName, MAX_PATH);
            if (name != u"." && name != u"..") names.push_back(std::move(name));
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return names;
    }
};

}  // namespace

std::unique_ptr<platform::WindowsFiles> make_windows_files() {
    return std::make_unique<Win32WindowsFiles>();
}

}  // namespace mirevo::win32
