// The error object of the user-interface runtime: a number, a description and a source. Controls
// and their helpers raise it; it travels up the call stack to the handler of the page or control
// that started the operation, as the runtime's errors do.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

namespace plat::ui {

class UiError : public std::exception {
public:
    // Numbers of the runtime's own errors that controls and their helpers raise.
    static constexpr std::int32_t kInvalidCall = 5;
    static constexpr std::int32_t kOverflow = 6;
    static constexpr std::int32_t kOutOfMemory = 7;
    static constexpr std::int32_t kTypeMismatch = 13;
    static constexpr std::int32_t kInternalError = 51;
    // Errors of the controls: a property set to a value it cannot take, a list index outside the
    // list, and the collections of the common controls (nodes, panels, list items, images).
    static constexpr std::int32_t kInvalidPropertyValue = 380;
    static constexpr std::int32_t kInvalidPropertyArrayIndex = 381;
    static constexpr std::int32_t kControlArrayElementMissing = 340;
    static constexpr std::int32_t kIndexOutOfBounds = 35600;
    static constexpr std::int32_t kElementNotFound = 35601;
    static constexpr std::int32_t kKeyNotUnique = 35602;

    UiError(std::int32_t number, std::u16string description, std::u16string source);
    // One of the runtime's own errors, with the runtime's description of its number.
    static UiError Runtime(std::int32_t number, std::u16string source);

    std::int32_t Number() const noexcept { return m_number; }
    const std::u16string& Description() const noexcept { return m_description; }
    const std::u16string& Source() const noexcept { return m_source; }
    // The description in UTF-8.
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::int32_t m_number;
    std::u16string m_description;
    std::u16string m_source;
    std::string m_what;
};

} // namespace plat::ui
