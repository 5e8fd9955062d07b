/*
 * Tests the object framework underneath the COM classes: reference counting, interface lookup
 * through a ComMap, failed construction, smart pointers and exceptions. CSample is the main
 * subject, steered by globals because CreateInstance takes no constructor arguments, and its
 * destructor counts into g_destroyed so that tests can see when an object dies. The fixture resets
 * these globals before each test. Several checks depend on a new object starting with a count of
 * zero, so the first AddRef or smart pointer becomes its owner.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include "atlcom.h"
#include "fdtchannel.h"

namespace {

struct IFirst : IUnknown {
    static constexpr IID iid = plat::MakeGuid("11111111-0000-0000-0000-000000000001");
    virtual int First() = 0;
};
struct ISecond : IUnknown {
    static constexpr IID iid = plat::MakeGuid("11111111-0000-0000-0000-000000000002");
    virtual int Second() = 0;
};
struct IThird : IUnknown {
    static constexpr IID iid = plat::MakeGuid("11111111-0000-0000-0000-000000000003");
    virtual int Third() = 0;
};

int g_constructHr = S_OK;
bool g_throwInConstructor = false;
int g_destroyed = 0;

// Offers two interfaces directly and a third through a hook that may refuse. Its three interface
// bases each bring their own IUnknown, which is what makes the identity check meaningful.
class CSample : public CComObjectRootEx<CComSingleThreadModel>, public IFirst, public ISecond, public IThird {
public:
    using ComMap = plat::ComMap<plat::ComEntry<IFirst>, plat::ComEntry<ISecond>, plat::ComEntryHook<IThird>>;
    CSample()
    {
        if (g_throwInConstructor) throw std::runtime_error("template did not load");
    }
    ~CSample() { ++g_destroyed; }
    HRESULT FinalConstruct() { return g_constructHr; }
    // Asked for IThird through the ComEntryHook. On success it must add the reference itself, as
    // the caller will release it. On refusal it leaves the output alone, so QueryInterface has to
    // null it.
    HRESULT QueryInterfaceHook(REFIID, void** ppv)
    {
        if (!thirdOffered) return E_NOINTERFACE;
        *ppv = static_cast<IThird*>(this);
        InternalAddRef();
        return S_OK;
    }
    int First() override { return 1; }
    int Second() override { return 2; }
    int Third() override { return 3; }
    bool thirdOffered = false;
};

// Reaches IDispatch by way of IFdtChannel and leaves the IDispatch methods to IDispatchImpl.
struct CDual : CComObjectRootEx<CComSingleThreadModel>, IDispatchImpl<IFdtChannel> {
    using ComMap = plat::ComMap<plat::ComEntry<IFdtChannel>, plat::ComEntryAs<IDispatch, IFdtChannel>>;
    HRESULT GetChannelPath(BSTR*) override { return S_OK; }
    HRESULT GetChannelParameters(BSTR, BSTR, BSTR*) override { return S_OK; }
    HRESULT SetChannelParameters(BSTR, BSTR, BSTR, VARIANT_BOOL*) override { return S_OK; }
};

class Framework : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_constructHr = S_OK;
        g_throwInConstructor = false;
        g_destroyed = 0;
    }
};

TEST_F(Framework, CountsReferencesAndDiesAtZero)
{
    // Compared as a difference, so the test does not depend on what else holds a lock on the
    // module.
    const LONG locksBefore = plat::ThisModule().GetLockCount();
    CComObject<CSample>* obj = nullptr;
    ASSERT_EQ(CComObject<CSample>::CreateInstance(&obj), S_OK);
    EXPECT_EQ(plat::ThisModule().GetLockCount(), locksBefore + 1);
    // Answers 1, which shows that CreateInstance hands out an object nobody owns yet.
    EXPECT_EQ(obj->AddRef(), 1u);
    ISecond* second = nullptr;
    ASSERT_EQ(obj->QueryInterface(&second), S_OK);
    EXPECT_EQ(second->Second(), 2);
    IUnknown* viaFirst = nullptr;
    IUnknown* viaSecond = nullptr;
    // The queries take the count from 1 to 4: second makes 2, viaFirst 3, viaSecond 4. The
    // releases below must then answer 3, 2, 1 and finally 0, where the object is destroyed.
    ASSERT_EQ(static_cast<IFirst*>(obj)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFirst)), S_OK);
    ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaSecond)), S_OK);
    EXPECT_EQ(viaFirst, viaSecond) << "one identity whatever part is asked";
    EXPECT_EQ(viaSecond->Release(), 3u);
    EXPECT_EQ(viaFirst->Release(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(obj->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(plat::ThisModule().GetLockCount(), locksBefore);
}

TEST_F(Framework, InterfaceNotOfferedAnswersNoInterfaceWithNullOutput)
{
    CComObject<CSample>* obj = nullptr;
    ASSERT_EQ(CComObject<CSample>::CreateInstance(&obj), S_OK);
    // Needed before the queries: without an owner, releasing third would bring the count to zero
    // and destroy the object while obj is still in use.
    obj->AddRef();
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(obj->QueryInterface(IFdtChannel::iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(obj->QueryInterface(IThird::iid, &out), E_NOINTERFACE) << "hook refuses";
    EXPECT_EQ(out, nullptr);
    obj->thirdOffered = true;
    IThird* third = nullptr;
    ASSERT_EQ(obj->QueryInterface(&third), S_OK);
    EXPECT_EQ(third->Third(), 3);
    third->Release();
    EXPECT_EQ(obj->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    obj->Release();
}

TEST_F(Framework, FailedConstructionLeavesNoObject)
{
    const LONG locksBefore = plat::ThisModule().GetLockCount();
    // When FinalConstruct fails, the object is already complete and its destructor runs once. When
    // the constructor throws, the language runs no destructor for it, hence 0, and the exception
    // comes out as E_OUTOFMEMORY. In both cases the module lock must be given back.
    const struct {
        const char* name;
        HRESULT finalConstruct;
        bool throwing;
        HRESULT expected;
        int destroyed;
    } cases[] = {
        {"final construct fails", E_FAIL, false, E_FAIL, 1},
        {"constructor throws", S_OK, true, E_OUTOFMEMORY, 0},
    };
    for (const auto& c : cases) {
        g_destroyed = 0;
        g_constructHr = c.finalConstruct;
        g_throwInConstructor = c.throwing;
        CComObject<CSample>* obj = reinterpret_cast<CComObject<CSample>*>(0x1);
        EXPECT_EQ(CComObject<CSample>::CreateInstance(&obj), c.expected) << c.name;
        EXPECT_EQ(obj, nullptr) << c.name;
        EXPECT_EQ(g_destroyed, c.destroyed) << c.name;
        EXPECT_EQ(plat::ThisModule().GetLockCount(), locksBefore) << c.name;
    }
}

TEST_F(Framework, SmartPointersQueryAndCount)
{
    CComObject<CSample>* obj = nullptr;
    ASSERT_EQ(CComObject<CSample>::CreateInstance(&obj), S_OK);
    {
        // Takes the object's first reference; from here the smart pointers own it, and the end of
        // the block must destroy it without an explicit Release.
        _com_ptr_t<IFirst> first(static_cast<IFirst*>(obj));
        _com_ptr_t<ISecond> second(first); // queried
        ASSERT_TRUE(second);
        EXPECT_EQ(second->Second(), 2);
        _com_ptr_t<IThird> third(first); // not offered: null, no throw
        EXPECT_FALSE(third);
        // Using a null pointer through the arrow raises _com_error before any call is made.
        EXPECT_THROW(third->Third(), _com_error);
        CComPtr<ISecond> c2(second);
        // Passed as a plain IUnknown, so IFirst can be reached only by a query.
        CComQIPtr<IFirst> c1(static_cast<IUnknown*>(c2.p));
        EXPECT_EQ(c1->First(), 1);
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(Framework, DispatchStubsAnswerNotImplemented)
{
    CComObject<CDual>* obj = nullptr;
    ASSERT_EQ(CComObject<CDual>::CreateInstance(&obj), S_OK);
    // The only reference to the object, which goes with disp at the end of the test.
    IDispatchPtr disp(static_cast<IFdtChannel*>(obj));
    ASSERT_TRUE(disp);
    // Any value but 0 would do; it shows that the call writes the count.
    UINT count = 7;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(disp->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
}

TEST_F(Framework, ThrowsItsOwnExceptionWithTheFailureCode)
{
    try {
        AtlThrow(DISP_E_BADVARTYPE);
    } catch (const CAtlException& e) {
        EXPECT_EQ(static_cast<HRESULT>(e), DISP_E_BADVARTYPE);
        // Leaves the test as passed, so the failure below is reached only if AtlThrow returns. An
        // exception of another type is not caught here and fails the test as well.
        return;
    }
    ADD_FAILURE() << "nothing thrown";
}

} // namespace
