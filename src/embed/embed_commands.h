// The ten commands of the embedded AI page: ai_embed_open, ai_embed_close, ai_embed_eval,
// ai_embed_eval_ret, ai_embed_resize, ai_embed_read, ai_embed_clear_title, ai_embed_visible,
// ai_embed_focus and ai_follow_main. Unlike the other commands they leave the main thread at once:
// each call becomes a task that reads nothing more of the call, does its work on a worker thread
// (waiting there without freezing the windows) and answers when done.
#pragma once

#include <functional>
#include <memory>

namespace vantorel {
class App;
}

namespace vantorel::embed {

class EmbedSlot;

// Starts a task; the default runs each on a thread of its own.
using TaskStarter = std::function<void(std::function<void()>)>;

// Registers the commands and the slot (as a shared state of the app). Tests pass their own slot
// (fake shell, manual clock) and a starter that runs the task at once.
void register_embed_commands(App& app, std::shared_ptr<EmbedSlot> slot = nullptr, TaskStarter start = nullptr);

}  // namespace vantorel::embed
