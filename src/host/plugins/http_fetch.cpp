// `plugin:http|fetch`: the pages' requests, each on a thread of its own while
// it runs, so that a server that never answers holds up its own request and
// no other.
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/guarded.h"
#include "host/plugins/http.h"
#include "host/plugins/plugins.h"

namespace mirevo::host {

namespace {

// Threads started on demand, at most kMostRequestsAtOnce running; each is
// joined by the next start after its work ends, and the rest when the last
// owner lets go, so no thread is left behind and none is kept idle.
class RequestThreads {
  public:
    RequestThreads() = default;
    RequestThreads(const RequestThreads&) = delete;
    RequestThreads& operator=(const RequestThreads&) = delete;

    ~RequestThreads() {
        std::list<std::thread> all;
        {
            std::lock_guard lock(state_->mutex);
            all.swap(state_->running);
        }
        for (auto& thread : all) {
            // The last owner may be let go by one of the requests' own answers.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else if (thread.joinable()) {
                thread.join();
            }
        }
    }

    // Runs `work` on a thread of its own; an error when as many requests as
    // allowed are running or no thread can be made.
    Status start(std::function<void()> work) {
        std::lock_guard lock(state_->mutex);
        state_->join_finished();
        if (state_->running.size() >= http_scope::kMostRequestsAtOnce) {
            return make_error(
                "too many requests at once: " + std::to_string(http_scope::kMostRequestsAtOnce) +
                " are still waiting for their servers");
        }
        auto place = state_->running.emplace(state_->running.end());
        try {
            // The thread waits for the lock held here, so its place is filled
            // before it can say it has finished.
            *place = std::thread([state = state_, place, work = std::move(work)] {
                run_guarded("a page's HTTP request", work);
                std::lock_guard done(state->mutex);
                state->finished.push_back(place);
            });
        } catch (const std::system_error& ex) {
            state_->running.erase(place);
            return make_error(std::string("no thread for the request: ") + ex.what());
        }
        return {};
    }

  private:
    // Shared with the threads, which may outlive the owner when one of them
    // lets go of it.
    struct State {
        std::mutex mutex;
        std::list<std::thread> running;
        std::vector<std::list<std::thread>::iterator> finished;

        void join_finished() {
            for (auto place : finished) {
                place->join();
                running.erase(place);
            }
            finished.clear();
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

Status HttpPlugin::initialize(App& app) {
    auto threads = std::make_shared<RequestThreads>();
    app.register_host_command("plugin:http|fetch", [deadline = deadline_, threads](App& a,
                                                                                   Invoke& call) {
        auto request = http_scope::read_request(call);
        if (!request) return call.reply.reject(request.error());
        // The scope is checked before the request leaves the event loop, so a
        // refused URL never reaches the network.
        const auto& scope = a.context().grants.http_scope;
        if (!http_scope::allows(scope, request->url)) {
            return call.reply.reject("url not allowed on the configured scope: " + request->url);
        }
        auto started = threads->start([scope, request = std::move(*request), reply = call.reply,
                                       agent = a.context().identity.product_name, deadline] {
            try {
                auto until = std::chrono::steady_clock::now() + deadline;
                auto response = http_scope::perform(scope, request, agent, until);
                if (!response) return reply.reject(response.error());
                json headers = json::object();
                for (const auto& [name, value] : response->headers)
                    headers[name] = value;
                reply.resolve(json{{"status", response->status},
                                   {"headers", std::move(headers)},
                                   {"body", std::move(response->body)}});
            } catch (...) {
                reply.reject(command_fault("plugin:http|fetch", std::current_exception()));
            }
        });
        if (!started) call.reply.reject(started.error());
    });
    return {};
}

}  // namespace mirevo::host
