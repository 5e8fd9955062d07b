#pragma once
#include <map>
#include "Exceptions/CDefaultErrorTexts.h"

class CDefaultErrorTextsImpl : public CDefaultErrorTexts {
public:
    // Enters the texts of the whole error table.
    CDefaultErrorTextsImpl();
    void SetText(WORD code, std::u16string_view text) override;
    std::u16string GetText(WORD code) const override;

private:
    std::map<WORD, std::u16string> m_texts;
};
