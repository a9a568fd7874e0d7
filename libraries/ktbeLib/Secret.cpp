/*
 * Copies a password into guarded libsodium memory that stays inaccessible except while a use()
 * callback runs, and wipes the temporary buffers that conversion leaves behind.
 */
#include "libraries/ktbeLib/Secret.h"

#include <sodium.h>

#include <cstring>

namespace kt::be {

namespace {

bool sodiumUp()
{
    // sodium_init answers 1 when the library is already initialised, so only a negative result is
    // a failure; the static keeps the first outcome.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

std::shared_ptr<Secret> Secret::fromUtf8(std::string_view bytes)
{
    if (!sodiumUp())
        return nullptr;
    // sodium_malloc(0) gives no memory to guard: keep one byte.
    void *m = sodium_malloc(bytes.size() + 1);
    if (!m)
        return nullptr;
    std::memcpy(m, bytes.data(), bytes.size());
    static_cast<char *>(m)[bytes.size()] = '\0';
    sodium_mprotect_noaccess(m);
    // The size passed on leaves out the terminator: "abc" takes 4 bytes but reports 3.
    return std::shared_ptr<Secret>(new Secret(m, bytes.size()));
}

std::shared_ptr<Secret> Secret::fromString(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    auto s = fromUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
    wipe(utf8.data(), size_t(utf8.size()));
    return s;
}

Secret::~Secret()
{
    // sodium_free wipes the memory before it gives it back.
    sodium_mprotect_readwrite(m_memory);
    sodium_free(m_memory);
}

void Secret::use(const std::function<void(std::string_view)> &f) const
{
    sodium_mprotect_readonly(m_memory);
    // The view is valid only during f; reading a kept pointer later faults.
    f(std::string_view(static_cast<const char *>(m_memory), m_size));
    sodium_mprotect_noaccess(m_memory);
}

void wipe(void *data, std::size_t size)
{
    if (data && size > 0)
        sodium_memzero(data, size);
}

void wipe(QString &text)
{
    // On a shared string data() would detach first, so the wipe would hit a fresh copy.
    if (text.isDetached())
        wipe(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

}  // namespace kt::be
