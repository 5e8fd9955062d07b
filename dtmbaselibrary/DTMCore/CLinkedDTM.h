// One child DTM of the linked DTM list: its system tag in the frame's topology, its tag, the name
// of its device type and its bus information, as last read from the child's parameter document.
// The order of the operations is fixed.
#pragma once
#include <memory>
#include <string>
#include <string_view>

class CBusInformation;
class IContainerServices;

class CLinkedDTM {
public:
    virtual ~CLinkedDTM() = default;
    // Takes the bus information object over and reads the child; false when the child could not
    // be read (the reason is logged).
    virtual bool Initialize(std::u16string_view systemTag, std::unique_ptr<CBusInformation> busInformation,
                            IContainerServices* containerServices) = 0;
    // Writes the bus information text into the child's parameters, then reads the child again.
    virtual void SetBusInformation(std::u16string_view busInformation) = 0;
    // The bus information as a BusInformation element text.
    virtual std::u16string GetBusInformation() = 0;
    virtual std::u16string GetTag() = 0;
    virtual std::u16string GetName() = 0;
};
