// The frame's side of the linked DTMs: child DTMs that answer their parameter document, and the
// owning DTM's container services that hand the children out by system tag and count how often.
#pragma once
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "DTMCore/IContainerServices.h"
#include "atlcom.h"
#include "fdt.h"

namespace testsupport {

class ChildDtmDouble : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<IDtmParameter> {
public:
    using ComMap = plat::ComMap<plat::ComEntryHook<IDispatch>, plat::ComEntryHook<IDtmParameter>>;

    HRESULT QueryInterfaceHook(REFIID riid, void** ppv)
    {
        if (riid == IDtmParameter::iid && !hasParameters)
            return E_NOINTERFACE;
        *ppv = static_cast<IDtmParameter*>(this);
        InternalAddRef();
        return S_OK;
    }

    HRESULT GetParameters(BSTR path, BSTR* result) override
    {
        paths.push_back(path == nullptr ? u"" : std::u16string(path));
        *result = parameters.empty() ? nullptr : SysAllocString(parameters.c_str());
        return parameters.empty() ? E_FAIL : S_OK;
    }
    // Takes the document when it accepts it and keeps it unless told to forget what it got.
    HRESULT SetParameters(BSTR path, BSTR xml, VARIANT_BOOL* result) override
    {
        paths.push_back(path == nullptr ? u"" : std::u16string(path));
        written.push_back(xml == nullptr ? u"" : std::u16string(xml));
        *result = accept ? VARIANT_TRUE : VARIANT_FALSE;
        if (accept && keep)
            parameters = written.back();
        return setResult;
    }

    std::u16string parameters;
    bool hasParameters = true;
    bool accept = true;
    bool keep = true;
    HRESULT setResult = S_OK;
    std::vector<std::u16string> paths;
    std::vector<std::u16string> written;
};

// The reference count the object has besides the caller's own.
inline ULONG References(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

class ContainerServicesDouble : public IContainerServices {
public:
    ChildDtmDouble* AddChild(const std::u16string& systemTag, const std::u16string& parameters)
    {
        CComObject<ChildDtmDouble>* child = nullptr;
        EXPECT_EQ(CComObject<ChildDtmDouble>::CreateInstance(&child), S_OK);
        child->parameters = parameters;
        children[systemTag] = static_cast<IDtmParameter*>(child);
        linked.push_back(systemTag);
        return child;
    }

    CComPtr<IUnknown> GetDTMForSystemTag(const std::u16string& systemTag) override
    {
        ++loads[systemTag];
        const auto found = children.find(systemTag);
        return found == children.end() ? CComPtr<IUnknown>() : found->second;
    }
    bool ReleaseDTMForSystemTag(const std::u16string& systemTag) override
    {
        ++releases[systemTag];
        return true;
    }
    void GetLinkedDTMs(const std::u16string& parentSystemTag, const std::u16string& selection,
                       std::vector<std::u16string>& systemTags) override
    {
        queries.push_back(parentSystemTag + u"|" + selection);
        systemTags.insert(systemTags.end(), linked.begin(), linked.end());
    }

    bool OpenActiveXRequest(const std::u16string&) override { return false; }
    bool CloseActiveXRequest(const std::u16string&, bool) override { return false; }
    bool LockDataSet() override { return false; }
    bool UnlockDataSet() override { return false; }
    bool IsProtocolRequired(const std::u16string&, const std::u16string&) override { return false; }
    std::u16string UserDialog(const std::u16string&) override { return u""; }
    CComPtr<IFdtContainer> GetContainer() override { return nullptr; }
    void GetChildren(const std::u16string&, std::vector<std::u16string>&) override {}
    void DeleteChild(const std::u16string&, const std::u16string&) override {}
    std::u16string CreateChild(const std::u16string&, const std::u16string&) override { return u""; }

    std::map<std::u16string, CComPtr<IUnknown>> children;
    // The system tags the frame reports as linked, in its order (also tags it cannot give).
    std::vector<std::u16string> linked;
    std::map<std::u16string, int> loads;
    std::map<std::u16string, int> releases;
    std::vector<std::u16string> queries;
};

} // namespace testsupport
