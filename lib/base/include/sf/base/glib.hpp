#pragma once
// Ownership of GLib's objects, strings and errors in types, for every layer that talks to
// GLib, GTK or WebKit (the web views, the window's loop, the theme follower, the fonts);
// header-only, over GLib alone.
//
//   glib::Ref<T>    a counted reference to a GObject (any GObject type), a GVariant, GBytes,
//                   GSource, GMainContext, GMainLoop or GDBusNodeInfo; copies take a
//                   reference, the last one gone releases it.
//                     Ref<T>::adopt(p)   takes over the reference the caller was given
//                                        ("transfer full": *_new, *_finish, *_get_child_value)
//                     Ref<T>::sink(p)    takes over a new object that may be floating (a
//                                        GInitiallyUnowned: a GtkWidget, a WebKitWebView
//                                        made by its constructor)
//                     Ref<T>::retain(p)  takes a reference of its own ("transfer none")
//                     ref.out()          for a function that hands back a reference through
//                                        a T** argument
//   glib::AttachedSource
//                   a GSource attached to a context, destroyed and released with its owner.
//   glib::CharPtr   a gchar* string owned with g_free; out() for gchar** arguments.
//   glib::ErrorPtr  a GError owned with g_error_free; out() for GError** arguments:
//                     glib::ErrorPtr error;
//                     if (!g_file_get_contents(path, &text, nullptr, error.out()))
//                         log()->warn("{}", error.message());
//
// Types with their own reference functions get a `glib::RefTraits` specialisation where
// they are used (WebKit's boxed types do, in the web-view layer's sources).

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sf::base::glib {

// How a type is referenced and released; GObject types by default. Only GObject types
// (and GVariant) have a floating reference to sink.
template <typename T>
struct RefTraits {
    static T* ref(T* p) noexcept { return static_cast<T*>(g_object_ref(p)); }
    static T* ref_sink(T* p) noexcept { return static_cast<T*>(g_object_ref_sink(p)); }
    static void unref(T* p) noexcept { g_object_unref(p); }
};

#define SF_GLIB_REF_TRAITS(Type, ref_fn, unref_fn)                       \
    template <>                                                          \
    struct RefTraits<Type> {                                             \
        static Type* ref(Type* p) noexcept { return ref_fn(p); }         \
        static void unref(Type* p) noexcept { unref_fn(p); }             \
    }

template <>
struct RefTraits<GVariant> {
    static GVariant* ref(GVariant* p) noexcept { return g_variant_ref(p); }
    static GVariant* ref_sink(GVariant* p) noexcept { return g_variant_ref_sink(p); }
    static void unref(GVariant* p) noexcept { g_variant_unref(p); }
};
SF_GLIB_REF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);
SF_GLIB_REF_TRAITS(GSource, g_source_ref, g_source_unref);
SF_GLIB_REF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref);
SF_GLIB_REF_TRAITS(GMainLoop, g_main_loop_ref, g_main_loop_unref);
SF_GLIB_REF_TRAITS(GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref);

#undef SF_GLIB_REF_TRAITS

// A deleter for owners that are not a Ref (a std::shared_ptr handed out to callers).
struct Unref {
    template <typename T>
    void operator()(T* p) const noexcept {
        if (p) RefTraits<T>::unref(p);
    }
};

template <typename T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    static Ref adopt(T* p) noexcept { return Ref(p); }
    static Ref retain(T* p) noexcept { return Ref(p ? RefTraits<T>::ref(p) : nullptr); }
    // A floating reference becomes the one held: left floating, it would be taken by
    // whatever sinks the object next (a container it is added to), and the reference
    // released here would be that one's. An object that is not floating gets a reference
    // of its own, as retain() gives: a GtkWindow comes with GTK's, which only
    // gtk_widget_destroy releases.
    static Ref sink(T* p) noexcept { return Ref(p ? RefTraits<T>::ref_sink(p) : nullptr); }

    Ref(const Ref& other) noexcept : p_(other.p_ ? RefTraits<T>::ref(other.p_) : nullptr) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to the caller (to a function that takes it over).
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) RefTraits<T>::unref(p);
    }
    // Releases what it holds and gives the slot for a function that returns a reference
    // through an argument.
    T** out() noexcept {
        reset();
        return &p_;
    }
    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

private:
    explicit Ref(T* p) noexcept : p_(p) {}
    T* p_ = nullptr;
};

using Variant = Ref<GVariant>;
using Bytes = Ref<GBytes>;
using Source = Ref<GSource>;

// A source attached to a main context, and its owner's: dropping it destroys the source,
// so that its callback never runs again (with pointers to what is gone), and releases it.
class AttachedSource {
public:
    AttachedSource() noexcept = default;
    explicit AttachedSource(Source source) noexcept : source_(std::move(source)) {}
    AttachedSource(AttachedSource&& other) noexcept = default;
    AttachedSource& operator=(AttachedSource&& other) noexcept {
        if (this != &other) {
            reset();
            source_ = std::move(other.source_);
        }
        return *this;
    }
    AttachedSource(const AttachedSource&) = delete;
    AttachedSource& operator=(const AttachedSource&) = delete;
    ~AttachedSource() { reset(); }

    GSource* get() const noexcept { return source_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(source_); }
    void reset() noexcept {
        if (source_) g_source_destroy(source_.get());
        source_.reset();
    }
    // Releases the reference alone: for the source whose callback is running and returns
    // G_SOURCE_REMOVE, which GLib then destroys itself.
    void forget() noexcept { source_.reset(); }

private:
    Source source_;
};

// A single owner of a pointer that `Free` releases, with the out-parameter slot that
// std::unique_ptr cannot give.
template <typename T, void (*Free)(T*)>
class Unique {
public:
    Unique() noexcept = default;
    explicit Unique(T* p) noexcept : p_(p) {}
    Unique(Unique&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    ~Unique() { reset(); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) noexcept {
        if (T* old = std::exchange(p_, p)) Free(old);
    }
    T** out() noexcept {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

namespace detail {
inline void free_chars(gchar* p) { g_free(p); }
inline void free_error(GError* e) { g_error_free(e); }
}  // namespace detail

class CharPtr : public Unique<gchar, detail::free_chars> {
public:
    using Unique::Unique;
    // The text, empty for none.
    std::string str() const { return get() ? std::string(get()) : std::string(); }
    std::string_view view() const noexcept { return get() ? std::string_view(get()) : std::string_view(); }
};

class ErrorPtr : public Unique<GError, detail::free_error> {
public:
    using Unique::Unique;
    // The error's message, or `fallback` when there is no error or it has no message.
    std::string message(std::string_view fallback = "unknown error") const {
        return get() && get()->message ? std::string(get()->message) : std::string(fallback);
    }
};

}  // namespace sf::base::glib
