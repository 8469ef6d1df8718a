#include "app/inject_worker.h"

#include <exception>

#include "app/clipboard_inject.h"
#include "app/debug_log.h"
#include "platform/thread_end.h"

namespace mirevo::app {

namespace {

constexpr const char* kUnavailable = "inject worker unavailable";
constexpr const char* kDropped = "inject worker dropped the job";

class RealTimeGraceWaits final : public GraceWaits {
  public:
    void sleep(const host::App& app, std::chrono::milliseconds duration) override {
        app.platform().clock().sleep_for(duration);
    }
    std::optional<InjectJob> next_job_within(InjectReceiver& receiver,
                                             std::chrono::milliseconds timeout) override {
        return receiver.receive_for(timeout);
    }
};

std::string exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A job that throws must not take the worker with it: every later job of the
// process depends on this one thread.
Result<InjectedClipboard> inject_guarded(const InjectJob& job) {
    try {
        return inject_via_clipboard(job.app, *job.keys, job.physical.get(), *job.typing, job.text);
    } catch (...) {
        platform::rethrow_if_thread_end();
        return make_error(exception_text(std::current_exception()));
    }
}

void restore_guarded(const InjectJob& job, InjectedClipboard injected) {
    try {
        restore_clipboard_after_inject(job.app, std::move(injected.saved), injected.seq_after_set,
                                       job.text);
    } catch (...) {
        platform::rethrow_if_thread_end();
        report_device_error(
            app_data(job.app.platform()), job.app.events(), "inject.restoreFailed",
            "previous clipboard not restored: " + exception_text(std::current_exception()));
    }
}

}  // namespace

InjectWorkerCells::~InjectWorkerCells() {
    if (auto worker = sender.get()) worker->close();
}

void start_inject_worker(const host::App& app, InjectWorkerCells& cells) {
    auto channel = std::make_shared<InjectChannel>();
    auto receiver = std::make_shared<InjectReceiver>(channel);
    // The thread holds only the receiving side; each job brings its own
    // application handle, so an idle worker keeps nothing alive.
    auto started =
        app.platform().threads().spawn_detached({"inject-worker", 0}, [receiver]() mutable {
            InjectReceiver own(std::move(*receiver));
            receiver.reset();
            inject_worker_loop(std::move(own));
        });
    if (!started) {
        // Every job will be answered "inject worker unavailable".
        receiver.reset();
        log_backend(app_data(app.platform()), "inject worker failed to start: " + started.error());
    }
    cells.sender.set(InjectSender(std::move(channel)));
}

void submit_inject_job(InjectWorkerCells& cells, InjectJob job) {
    int state = 0;
    if (cells.worker_state.compare_exchange_strong(state, 1)) {
        start_inject_worker(job.app, cells);
        cells.worker_state.store(2);
        cells.worker_state.notify_all();
    } else {
        // Concurrent first callers wait for the one that starts it.
        while (state != 2) {
            cells.worker_state.wait(state);
            state = cells.worker_state.load();
        }
    }
    std::optional<InjectSender> sender = cells.sender.get();
    if (!sender) {
        job.reply.send(make_error(kUnavailable));
        return;
    }
    if (auto refused = sender->send(std::move(job))) {
        refused->reply.send(make_error(kUnavailable));
    }
}

InjectReply await_inject_reply(OneShot<InjectReply>& reply) {
    auto answer = reply.receive();
    if (!answer) return make_error(kDropped);
    return *answer;
}

InjectJob make_inject_job(const host::App& app, const Injector& injector, std::string text,
                          InjectReplySender reply) {
    return InjectJob{app,
                     injector.keys,
                     std::shared_ptr<std::atomic<bool>>(injector.worker, &injector.worker->typing),
                     injector.physical,
                     std::move(text),
                     std::move(reply)};
}

void inject_text_via_worker(const host::App& app, const Injector& injector, std::string text,
                            std::function<void(InjectReply)> done) {
    auto channel = OneShot<InjectReply>::make();
    submit_inject_job(*injector.worker,
                      make_inject_job(app, injector, std::move(text), std::move(channel.sender)));
    app.runtime().spawn_blocking([receiver = channel.receiver, done = std::move(done)] {
        InjectReply reply = [&]() -> InjectReply {
            try {
                return await_inject_reply(*receiver);
            } catch (...) {
                platform::rethrow_if_thread_end();
                return make_error(exception_text(std::current_exception()));
            }
        }();
        done(std::move(reply));
    });
}

void inject_worker_loop(InjectReceiver receiver) {
    RealTimeGraceWaits waits;
    inject_worker_loop(std::move(receiver), waits);
}

void inject_worker_loop(InjectReceiver receiver, GraceWaits& waits) {
    std::optional<InjectJob> pending;
    for (;;) {
        std::optional<InjectJob> job;
        if (pending) {
            job = std::move(pending);
            pending.reset();
        } else {
            job = receiver.receive();
        }
        if (!job) return;

        auto injected = inject_guarded(*job);
        // The grace window and the restore need none of the product's cells:
        // the job lets go of them, so that when the product lets go too, the
        // worker's cells go, the channel closes and the window ends at once.
        job->keys.reset();
        job->typing.reset();
        job->physical.reset();
        if (!injected) {
            // A failed job costs no grace window.
            job->reply.send(make_error(injected.error()));
            continue;
        }
        job->reply.send(Status::success());
        try {
            waits.sleep(job->app, kGraceSleep);
            pending = waits.next_job_within(receiver, kGraceWait);
        } catch (...) {
            platform::rethrow_if_thread_end();
            // Restore all the same; the next job is taken from the channel.
        }
        restore_guarded(*job, std::move(*injected));
    }
}

}  // namespace mirevo::app
