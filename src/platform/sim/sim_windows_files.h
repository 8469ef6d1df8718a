// The simulated Windows-path file system: an in-memory tree of drives,
// folders and files, apart from the real files under the sim root (those
// stand for the user's profile data; these stand for installed programs).
// Names compare without regard to ASCII case, as on Windows; folders list
// their entries in the order they were added. "\" and "/" both separate.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"
#include "platform/sim/faults.h"

namespace mirevo::sim {

class SimWindowsFiles final : public platform::WindowsFiles {
  public:
    explicit SimWindowsFiles(Faults& faults) : faults_(faults) {}

    bool get_file_attributes(std::string_view path) override;
    Result<std::vector<std::u16string>> find_files(std::string_view pattern) override;

    // --- test controls ---
    // Adds a file (and every missing folder above it).
    void add_file(std::string_view path);
    void add_folder(std::string_view path);
    // Adds an entry whose name is raw UTF-16 (which may be invalid) to a folder.
    void add_raw_entry(std::string_view folder, std::u16string name, bool is_folder);
    void remove(std::string_view path);
    // True for a file (not a folder) at the path.
    bool is_file(std::string_view path);

  private:
    struct Node {
        std::u16string name;
        bool is_folder = true;
        std::vector<std::unique_ptr<Node>> children;  // in the order added
    };
    Node* find(std::string_view path, bool create_folders);

    Faults& faults_;
    std::mutex mutex_;
    Node drives_;  // children are the drives, named like "C:"
};

}  // namespace mirevo::sim
