#pragma once
// Secret: a password held for later use (a transport logs in again by
// itself when its session ends), in memory of its own from libsodium:
// locked (never swapped), left out of core dumps, guarded by pages that
// fault, readable only inside use() and inaccessible between uses, wiped
// when the secret goes (logout, exit). One copy only: the secret is shared,
// never copied.
//
// What it does not cover: copies the caller made before (a QString, an
// edit's text), and what a debugger attached to the process reads anyway.

#include "ktbeLib_export.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace kt::be {

class KTBELIB_EXPORT Secret {
public:
    // The UTF-8 of `text`; the temporary conversion is wiped. Null when
    // libsodium cannot give memory.
    static std::shared_ptr<Secret> fromString(const QString &text);
    // These bytes (UTF-8); the caller wipes its own.
    static std::shared_ptr<Secret> fromUtf8(std::string_view bytes);
    ~Secret();
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    // Runs f with the bytes readable, then makes them inaccessible again.
    void use(const std::function<void(std::string_view)> &f) const;
    std::size_t size() const { return m_size; }

private:
    Secret(void *memory, std::size_t size) : m_memory(memory), m_size(size) {}
    void *m_memory;
    std::size_t m_size;
};

// Overwrites a buffer so that the compiler cannot drop the writes.
KTBELIB_EXPORT void wipe(void *data, std::size_t size);
// Overwrites the string's characters when it is their only holder (a
// shared string is left to its last holder), then empties it.
KTBELIB_EXPORT void wipe(QString &text);

}  // namespace kt::be
