// Holds one reference of a counted object of the communication framework (a job or a connection)
// and gives it back when it goes, also when an exception passes.
#pragma once
#include <utility>

template <class T>
class CountedPtr {
public:
    CountedPtr() = default;
    // Takes over the reference that came with `object` (as Find and RemoveConnection hand it out).
    explicit CountedPtr(T* object) noexcept : m_object(object) {}
    ~CountedPtr() { Reset(); }
    CountedPtr(const CountedPtr&) = delete;
    CountedPtr& operator=(const CountedPtr&) = delete;
    CountedPtr(CountedPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    CountedPtr& operator=(CountedPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }

    T* Get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    // Hands the reference to the caller.
    T* Detach() noexcept { return std::exchange(m_object, nullptr); }
    void Reset() noexcept
    {
        if (T* object = std::exchange(m_object, nullptr))
            object->Release();
    }

private:
    T* m_object = nullptr;
};
