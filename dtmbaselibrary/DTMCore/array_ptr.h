// Owner of one array made with new[]: frees it with delete[] when it goes. Used for the byte
// buffer of a stream copy, so that the buffer goes also when the copy throws.
#pragma once

template <class T>
class array_ptr {
public:
    explicit array_ptr(T* array = nullptr) noexcept : m_array(array) {}
    virtual ~array_ptr() { delete[] m_array; }

    array_ptr(const array_ptr&) = delete;
    array_ptr& operator=(const array_ptr&) = delete;

    T* get() const noexcept { return m_array; }

private:
    T* m_array;
};

extern template class array_ptr<unsigned char>;
