/*
 * Takes both bounds by value and moves them into the members.
 */
#include "Communication/AddressRange.h"
#include <utility>

AddressRange::AddressRange(std::u16string begin, std::u16string end) : m_begin(std::move(begin)), m_end(std::move(end))
{
}
