// A DTM's functions document as a frame reads it: the functions a person can start, each with
// the label the DTM gives it, whether it has a user interface, and the function call the frame
// sends back for it. The document comes from the DTM, so anything in it may be missing or wrong:
// what cannot be read is left out, never guessed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DtmFunction {
    std::int32_t id = 0;
    std::u16string name;   // fdt:name, e.g. "ExpertMode"
    std::u16string label;  // what a person reads; the name when the DTM gives no label
    std::u16string applicationId;  // standard functions: e.g. "fdtConfiguration"
    bool hasGui = false;   // standard functions always have one
    bool enabled = true;
};

class CFunctionDocument {
public:
    // The operation-phase document a frame asks for the functions of a phase with.
    static std::u16string OperationPhase(std::u16string_view phase = u"engineering");
    // The visible functions in document order; none when the text is no functions document.
    static std::vector<DtmFunction> Parse(std::u16string_view document);
    // The function-call document that starts the function in that phase.
    static std::u16string FunctionCall(const DtmFunction& function, std::u16string_view phase = u"engineering");
};
