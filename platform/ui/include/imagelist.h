// An image list: pictures of one size, numbered from 1, each named by the resource that holds it
// and optionally keyed. Controls refer to its pictures by number; a number outside the list raises
// the index-out-of-bounds error.
#pragma once
#include <vector>
#include "control.h"

namespace plat::ui {

struct ListImage {
    std::u16string key;
    std::u16string picture;
};

class ImageList : public Control {
public:
    using Control::Control;
    int ImageWidth() const noexcept { return m_imageWidth; }
    int ImageHeight() const noexcept { return m_imageHeight; }
    void SetImageSize(int width, int height) noexcept
    {
        m_imageWidth = width;
        m_imageHeight = height;
        NotifyChanged(kChangeContent);
    }
    // Answers the new picture's number.
    int Add(std::u16string_view picture, std::u16string_view key = {})
    {
        m_images.push_back({std::u16string(key), std::u16string(picture)});
        NotifyChanged(kChangeContent);
        return Count();
    }
    int Count() const noexcept { return static_cast<int>(m_images.size()); }
    const ListImage& Image(int number) const
    {
        if (number < 1 || number > Count()) throw UiError::Runtime(UiError::kIndexOutOfBounds, Name());
        return m_images[static_cast<std::size_t>(number) - 1];
    }

private:
    int m_imageWidth = 16;
    int m_imageHeight = 16;
    std::vector<ListImage> m_images;
};

} // namespace plat::ui
