// Owning references to GLib objects, for references that outlive the call that obtained them
// (a reply kept until a command answers on another thread). A copy takes a reference of its
// own, destruction gives one back, so every path lets go: the answer, a host that has gone, a
// posted task that never runs. Main thread only, like the objects it holds.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace ovx::host::gtk {

template <class T>
struct GRefTraits {
  static void ref(T* p) { g_object_ref(p); }
  static void unref(T* p) { g_object_unref(p); }
};
// A boxed type with reference functions of its own.
template <>
struct GRefTraits<WebKitScriptMessageReply> {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};

template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes a new reference to `p` (which the caller only borrows).
  static GRef retain(T* p) {
    if (p != nullptr) GRefTraits<T>::ref(p);
    return GRef(p);
  }
  // Adopts the reference the caller owns (a constructor's result).
  static GRef adopt(T* p) { return GRef(p); }

  GRef(const GRef& other) : m_p(other.m_p) {
    if (m_p != nullptr) GRefTraits<T>::ref(m_p);
  }
  GRef(GRef&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~GRef() {
    if (m_p != nullptr) GRefTraits<T>::unref(m_p);
  }

  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  explicit GRef(T* p) : m_p(p) {}
  T* m_p = nullptr;
};

}  // namespace ovx::host::gtk
