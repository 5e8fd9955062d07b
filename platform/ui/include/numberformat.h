// The user's number notation, as the runtime's locale-aware conversions see it. Only the decimal
// separator matters to the controls: whether the system writes 5.4 as "5.4" or as "5,4".
#pragma once

namespace plat::ui {

// The separator in use: the one a test or the host installed, otherwise the decimal point of the
// user's locale (LC_ALL, LC_NUMERIC, LANG), "." when that names no usable locale.
char16_t DecimalSeparator();
// Installs a separator for the whole process; 0 returns to the user's locale. Returns the previous
// setting (0 when none was installed).
char16_t SetDecimalSeparator(char16_t separator);

// Installs a separator for the life of a scope (tests).
class ScopedDecimalSeparator {
public:
    explicit ScopedDecimalSeparator(char16_t separator) : m_previous(SetDecimalSeparator(separator)) {}
    ~ScopedDecimalSeparator() { SetDecimalSeparator(m_previous); }
    ScopedDecimalSeparator(const ScopedDecimalSeparator&) = delete;
    ScopedDecimalSeparator& operator=(const ScopedDecimalSeparator&) = delete;

private:
    char16_t m_previous;
};

} // namespace plat::ui
