// Named objects on Linux. The simulated desktop stands for one Windows user
// session, so names are scoped to its root: two desktops on different roots
// never see each other's objects. They are real objects all the same, shared
// by every process of the user on the same root: the named mutex is an
// exclusive flock on a file in the user's runtime folder, and the named pipe
// a Unix socket beside it whose peers are checked to be the same user. On
// Windows, where the sim serves only the tests inside one process, they are
// a model kept in that process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/named_objects.h"
#include "platform/sim/faults.h"

namespace mirevo::sim {

class SimNamedObjects final : public platform::NamedObjects {
  public:
    SimNamedObjects(std::string scope, Faults& faults, Journal& journal)
        : scope_(std::move(scope)), faults_(faults), journal_(journal) {}

    Result<platform::NamedMutex> create_named_mutex(std::string_view name) override;
    Result<std::unique_ptr<platform::PipeServer>> create_pipe_server(
        std::string_view name, RequestHandler on_request) override;
    Result<std::string> call_named_pipe(std::string_view name, std::string_view request,
                                        std::chrono::milliseconds timeout) override;

#ifndef _WIN32
    // The file-system object standing for `name` with `suffix` (".lock", ".sock").
    Result<std::filesystem::path> object_path(std::string_view name, std::string_view suffix) const;
#endif

  private:
    std::string scope_;
    Faults& faults_;
    Journal& journal_;
};

#ifndef _WIN32
// $XDG_RUNTIME_DIR when it is set, else a folder of our own in the temporary
// folder, created 0700. Either must be a folder owned by this user that no
// one else can enter; anything else is refused.
Result<std::filesystem::path> user_runtime_dir();
#endif

}  // namespace mirevo::sim
