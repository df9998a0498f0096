// Pieces the X11 backend's files share: the GTK thread and the hand-over of
// work to it, the X display, and the per-thread message queues.
//
// Threads: GTK and Xlib are used on the GTK thread only (the process's main
// thread, which runs the reader window). A call from another thread hands its
// work to the GTK thread and waits for the answer; the GTK thread itself never
// waits for another thread or for a host lock, so a caller that holds a lock
// while it waits cannot stop it.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "os/os.h"

namespace os::x11 {

// Whether the calling thread is the GTK thread.
bool onGtkThread();

// Runs `fn` on the GTK thread without waiting.
void post(std::function<void()> fn);

// Runs `fn` on the GTK thread and waits for its value.
template <class F>
auto onGtk(F fn) -> decltype(fn()) {
  using T = decltype(fn());
  if (onGtkThread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  post([fn = std::move(fn), done]() mutable { done->set_value(fn()); });
  return result.get();
}

// GTK thread only: the X display of the reader window, or null when GTK has
// no X11 display (not started, or another backend).
Display* display();
::Window rootWindow();

// HWND ↔ X window id.
inline ::Window xid(HWND h) { return static_cast<::Window>(reinterpret_cast<uintptr_t>(h)); }
inline HWND hwnd(::Window w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }

// GTK thread only: the top-level GtkWindow of this process whose X window is
// `w`, or null.
GtkWindow* ownWindow(::Window w);

// The thread id of the GTK thread (the process's main thread).
DWORD gtkThreadId();

// A low-level mouse event waiting for the hook procedure of the thread that
// installed the hook; `answer` gets the procedure's result, once.
struct HookCall {
  HOOKPROC proc;
  WPARAM message;
  MSLLHOOKSTRUCT event;
  std::function<void(LRESULT)> answer;
};

// Queues `call` for thread `threadId`'s next GetMessageW or PeekMessageW;
// false when that thread has no message queue.
bool postHookCall(DWORD threadId, std::shared_ptr<HookCall> call);

// Drops the hotkeys and hooks of a thread that has ended (GTK thread).
void forgetThreadGrabs(DWORD threadId);

// Posts a message into a thread's queue; false when the thread has none.
bool postToThread(DWORD threadId, const MSG& msg);
// Creates the calling thread's queue when it has none.
void ensureQueue();

// Windows the layer itself keeps (CreateWindowExW: the tray's hidden window),
// which have no X window. Their handles lie above every X window id. Any
// thread.
struct LayerWindowInfo {
  DWORD threadId;
  std::u16string title;
  RECT rect;
  bool visible;
};
bool isLayerWindow(HWND h);
bool layerWindowInfo(HWND h, LayerWindowInfo* out);
std::vector<HWND> layerWindows();
// ShowWindow and SetWindowPos on a layer window: only recorded.
BOOL showLayerWindow(HWND h, int nCmdShow);
BOOL placeLayerWindow(HWND h, int x, int y, int cx, int cy, UINT flags);

// GWL_EXSTYLE, GWL_STYLE and GWLP_WNDPROC of a layer window; false for an
// invalid window or index.
bool layerWindowLong(HWND h, int index, LONG_PTR* value);
bool setLayerWindowLong(HWND h, int index, LONG_PTR value, LONG_PTR* previous);
bool setLayerWindowText(HWND h, std::u16string title);

// GTK thread: the reader's own window shown again at the place it had;
// returns whether it was visible.
bool showOwn(GtkWindow* own, ::Window w);

}  // namespace os::x11
