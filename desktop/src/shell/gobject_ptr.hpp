// Unique owners for GLib-family references, so every GObject, boxed value and GLib allocation
// the shell holds is released exactly once. Copying is deleted; moving transfers the reference.
// Thread-safety: like the object owned; the shell keeps GTK and WebKit objects on the main thread.
#pragma once

#include <utility>

#include <glib-object.h>

namespace depthdeck::shell {

// Owns one strong reference to a GObject and drops it with g_object_unref.
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a (transfer full) result).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own, sinking a floating one (for (transfer none) results and
    // widgets that a container will also hold).
    static GObjectPtr retain(T* object) {
        if (object != nullptr) g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// Owns a value released by `Free` (g_free, g_bytes_unref, g_error_free, ...).
template <class T, auto Free>
class GUnique {
public:
    GUnique() = default;
    explicit GUnique(T* value) : value_(value) {}
    GUnique(const GUnique&) = delete;
    GUnique& operator=(const GUnique&) = delete;
    GUnique(GUnique&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    GUnique& operator=(GUnique&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    ~GUnique() { reset(); }

    void reset() {
        if (value_ != nullptr) Free(std::exchange(value_, nullptr));
    }
    T* get() const { return value_; }
    // For out-parameters such as GError**: the slot must be empty.
    T** out() { return &value_; }
    T* release() { return std::exchange(value_, nullptr); }
    explicit operator bool() const { return value_ != nullptr; }

private:
    T* value_ = nullptr;
};

inline void free_chars(char* text) { g_free(text); }
using GChars = GUnique<char, &free_chars>;
using GErrorPtr = GUnique<GError, &g_error_free>;
using GBytesPtr = GUnique<GBytes, &g_bytes_unref>;

}  // namespace depthdeck::shell
