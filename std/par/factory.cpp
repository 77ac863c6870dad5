// The values factory, the params module's counted start-up and shut-down,
// and the creation functions around the factory.

#include <zlib.h>

#include <atomic>

#include "params_impl.h"
#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/startup/startup.h"

namespace QZPAR {
namespace {

// The pool-size base: spare objects a pool may keep per unit of its factor.
// Nothing in this system changes it, so every pool keeps none.
constexpr uint32_t c_nPoolSizeBase = 0;

// Each row pairs an error code with its text, where %ls takes the parameter name or value. The
// closing row of 0 and null is included in the size handed over at registration.
const QZERR::ErrorMessageRow g_aMessages[] = {
    {1041, L"Wrong name of parameter \"%ls\""},
    {1042, L"Wrong type of parameter \"%ls\" value"},
    {1043, L"Parameter with name \"%ls\" already exists"},
    {1044, L"Parameter with name \"%ls\" does not exist"},
    {1045, L"Wrong value"},
    {1046, L"Wrong buffer for BinaryValue"},
    {1047, L"Wrong date value \"%ls\""},
    {1048, L"Wrong callback to free buffer"},
    {1049, L"Wrong params value"},
    {1050, L"Wrong array value"},
    {0, nullptr},
};

// Runs the set-up for the first initialisation and the tear-down for the matching last
// deinitialisation; calls in between only change the count.
QZSTD::CountedInit g_init;

// The module holders: the public one hands the factory out, the internal one
// reaches the pools.  Each holds one reference.
std::atomic<ValuesFactory*> g_pPublicFactory{nullptr};
// Points to the same object as the public holder, but typed as the class so that PoolOf can be
// reached.
std::atomic<CValuesFactory*> g_pInternalFactory{nullptr};

// Each pointer is swapped for null before its reference is dropped, so a repeated call finds
// nothing and cannot release twice. The factory itself survives if a caller still holds a
// reference of its own.
void ReleaseFactoryHolders() noexcept {
    if (ValuesFactory* pPublic = g_pPublicFactory.exchange(nullptr, std::memory_order_acq_rel)) {
        pPublic->Release();
    }
    if (CValuesFactory* pInternal =
            g_pInternalFactory.exchange(nullptr, std::memory_order_acq_rel)) {
        pInternal->Release();
    }
}

// Releases what the holders still hold at process exit.
struct FactoryExitHolder {
    // After a balanced deinitialisation both holders are already null and this does nothing.
    ~FactoryExitHolder() { ReleaseFactoryHolders(); }
};
FactoryExitHolder g_factoryExitHolder;

// Returns the factory without adding a reference, so a caller that hands it on must add one, as
// QZPAR_GetValuesFactory does. Before initialisation or after the last deinitialisation it throws
// QZSTD's not-initialised error, naming QZPAR.
ValuesFactory& RequirePublicFactory() {
    ValuesFactory* pFactory = g_pPublicFactory.load(std::memory_order_acquire);
    if (pFactory == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNotInitialized, nullptr, L"QZPAR");
    }
    return *pFactory;
}

// Creates a value through the public factory and sets it.
template <class TInterface, class TArg>
void CreateAndSet(void (ValuesFactory::*pfnCreate)(TInterface**), TArg value,
                  TInterface** ppValue) {
    // Checked before anything is created, so an occupied out pointer costs no object.
    QZSTD_CheckOutParam(ppValue, "ppValue");
    ValuesFactory& factory = RequirePublicFactory();
    // The smart pointer owns the value until SetValue has succeeded. If setting throws, the value
    // is released and the caller's pointer stays untouched.
    QZSTD::CAutoPtr<TInterface> pValue;
    (factory.*pfnCreate)(pValue.Out());
    pValue->SetValue(value);
    *ppValue = pValue.Detach();
}

// The callback of GetParamsNames: collects the lent name pointers.
class GetParamsNamesImpl : public EnumValuesCallback {
public:
    explicit GetParamsNamesImpl(std::vector<const wchar_t*>& names) : m_names(names) {}

    void* FindInterface(const char* szClassName) noexcept {
        return QZSTD::FindInterfaceOf<EnumValuesCallback>(this, szClassName);
    }
    // Stores the pointer and not the text, so the collected names are valid only as long as the
    // container keeps them.
    void OnValue(const wchar_t* szwName, Value*) override { m_names.push_back(szwName); }

private:
    std::vector<const wchar_t*>& m_names;
};

// Counted per thread, so nested work on one thread does not use up the allowance of another.
thread_local uint32_t t_nNestingDepth = 0;

}  // namespace

// The test comes before the increment because a constructor that throws gets no destructor call: a
// count raised first would never come down again. With a limit of N, N guards can be alive on a
// thread and the next one throws.
NestingGuard::NestingGuard() {
    if (t_nNestingDepth >= c_nMaxNestingDepth) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdCorrupted, nullptr);
    }
    ++t_nNestingDepth;
}

NestingGuard::~NestingGuard() { --t_nNestingDepth; }

// ---- the factory -----------------------------------------------------------

CValuesFactory::CValuesFactory() {
    // The lock has to exist before the first Install, since each pool is given a pointer to it.
    MakeCriticalSectionPtr(m_pCS);
    // The number after the base is the pool's weight: a base of 2 would let this one keep 20
    // spares, while the base of 0 makes each product 0. The params value and its container share
    // the weight 60, because an empty params value takes one object from each pool.
    PoolOf<CStringValue>().Install(c_nPoolSizeBase * 10, m_pCS.Get());
    PoolOf<CBoolValue>().Install(c_nPoolSizeBase * 10, m_pCS.Get());
    PoolOf<CIntValue>().Install(c_nPoolSizeBase * 20, m_pCS.Get());
    PoolOf<CLongValue>().Install(c_nPoolSizeBase * 5, m_pCS.Get());
    PoolOf<CDateTimeValue>().Install(c_nPoolSizeBase * 5, m_pCS.Get());
    PoolOf<CDateValue>().Install(c_nPoolSizeBase * 1, m_pCS.Get());
    PoolOf<CBinaryValue>().Install(c_nPoolSizeBase * 3, m_pCS.Get());
    PoolOf<CFloatValue>().Install(c_nPoolSizeBase * 1, m_pCS.Get());
    PoolOf<CDoubleValue>().Install(c_nPoolSizeBase * 1, m_pCS.Get());
    PoolOf<CParamsValue>().Install(c_nPoolSizeBase * 60, m_pCS.Get());
    PoolOf<CArrayValue>().Install(c_nPoolSizeBase * 5, m_pCS.Get());
    PoolOf<CParamsImpl>().Install(c_nPoolSizeBase * 60, m_pCS.Get());
}

// The shared lock goes first; the pools then uninstall themselves in reverse
// order (container pool first, string pool last).
CValuesFactory::~CValuesFactory() { m_pCS.Reset(); }

namespace {

// Unlike CreateAndSet this sets no value, so the caller gets the object in its initial state, such
// as 0 for an int. The out pointer is written last and stays unchanged if the pool throws.
template <class TClass, class TInterface>
void MakeFromPool(CValuesFactory& factory, TInterface** ppVal) {
    QZSTD_CheckOutParam(ppVal, "ppVal");
    QZSTD::CAutoPtr<TClass> pValue;
    factory.PoolOf<TClass>().Get(pValue);
    *ppVal = pValue.Detach();
}

}  // namespace

// The creators that follow differ just in the class they name. CreateParamsValue is the exception,
// as its value needs a second object inside.
void CValuesFactory::CreateStringValue(StringValue** ppVal) {
    MakeFromPool<CStringValue>(*this, ppVal);
}
void CValuesFactory::CreateBoolValue(BoolValue** ppVal) { MakeFromPool<CBoolValue>(*this, ppVal); }
void CValuesFactory::CreateIntValue(IntValue** ppVal) { MakeFromPool<CIntValue>(*this, ppVal); }
void CValuesFactory::CreateLongValue(LongValue** ppVal) { MakeFromPool<CLongValue>(*this, ppVal); }
void CValuesFactory::CreateDateTimeValue(DateTimeValue** ppVal) {
    MakeFromPool<CDateTimeValue>(*this, ppVal);
}
void CValuesFactory::CreateDateValue(DateValue** ppVal) { MakeFromPool<CDateValue>(*this, ppVal); }
void CValuesFactory::CreateBinaryValue(BinaryValue** ppVal) {
    MakeFromPool<CBinaryValue>(*this, ppVal);
}
void CValuesFactory::CreateFloatValue(FloatValue** ppVal) {
    MakeFromPool<CFloatValue>(*this, ppVal);
}
void CValuesFactory::CreateDoubleValue(DoubleValue** ppVal) {
    MakeFromPool<CDoubleValue>(*this, ppVal);
}
void CValuesFactory::CreateArrayValue(ArrayValue** ppVal) {
    MakeFromPool<CArrayValue>(*this, ppVal);
}

// The result already contains an empty container, so GetValue() on it is not null and its size is
// 0.
void CValuesFactory::CreateParamsValue(ParamsValue** ppVal) {
    QZSTD_CheckOutParam(ppVal, "ppVal");
    QZSTD::CAutoPtr<CParamsValue> pValue;
    CreateEmptyParamsValue(pValue);
    *ppVal = pValue.Detach();
}

// The container comes from this factory's own pool, so a factory kept past
// the module's deinitialisation still makes complete params values.
void CValuesFactory::CreateEmptyParamsValue(QZSTD::CAutoPtr<CParamsValue>& holder) {
    PoolOf<CParamsValue>().Get(holder);
    QZSTD::CAutoPtr<CParamsImpl> pParams;
    PoolOf<CParamsImpl>().Get(pParams);
    // The value must hold its own reference to the container, since pParams drops its one on
    // return.
    holder->SetValue(pParams.Get());
}

// The counterpart of RequirePublicFactory for code that needs the pools: same error when the
// module is down, and again no reference added.
CValuesFactory& RequireFactory() {
    CValuesFactory* pFactory = g_pInternalFactory.load(std::memory_order_acquire);
    if (pFactory == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNotInitialized, nullptr, L"QZPAR");
    }
    return *pFactory;
}

// ---- creation functions ----------------------------------------------------

void CreateStringValue(const wchar_t* szwValue, StringValue** ppValue) {
    // The free functions share their names with the factory methods. The address of the method
    // passed here decides which interface CreateAndSet works with.
    CreateAndSet(&ValuesFactory::CreateStringValue, szwValue, ppValue);
}
void CreateBoolValue(bool bValue, BoolValue** ppValue) {
    CreateAndSet(&ValuesFactory::CreateBoolValue, bValue, ppValue);
}
void CreateIntValue(int32_t nValue, IntValue** ppValue) {
    CreateAndSet(&ValuesFactory::CreateIntValue, nValue, ppValue);
}
void CreateLongValue(int64_t nValue, LongValue** ppValue) {
    CreateAndSet(&ValuesFactory::CreateLongValue, nValue, ppValue);
}
// Values from -1 to INT32_MAX are kept. 2147483647 passes unchanged, while 2147483648 and -2 both
// become -1.
void CreateDateTimeValue(int64_t nTime, DateTimeValue** ppValue) {
    // A time beyond 32 bits is "no date", never its low 32 bits.
    const int32_t nStored = (nTime < -1 || nTime > INT32_MAX) ? -1 : static_cast<int32_t>(nTime);
    CreateAndSet(&ValuesFactory::CreateDateTimeValue, nStored, ppValue);
}
void CreateDateValue(const char* szValue, DateValue** ppValue) {
    CreateAndSet(&ValuesFactory::CreateDateValue, szValue, ppValue);
}
void CreateFloatValue(float fValue, FloatValue** ppValue) {
    CreateAndSet(&ValuesFactory::CreateFloatValue, fValue, ppValue);
}
void CreateDoubleValue(double dValue, DoubleValue** ppValue) {
    CreateAndSet(&ValuesFactory::CreateDoubleValue, dValue, ppValue);
}
// The factory method first puts an empty container into the value, and SetValue then replaces it.
// Passing null is allowed and leaves a value whose GetValue() is null.
void CreateParamsValue(Params* pParams, ParamsValue** ppValue) {
    CreateAndSet(&ValuesFactory::CreateParamsValue, pParams, ppValue);
}

// The names are borrowed from the container and must not be used after it changes or goes away.
// The vector is cleared first, so a null container gives an empty list rather than old entries.
void GetParamsNames(Params* pParams, std::vector<const wchar_t*>& names) {
    // Growing the vector can throw std::bad_alloc, so the whole body runs inside the wrapper.
    QZERR_NoMemoryAsError([&] {
        names.clear();
        if (pParams == nullptr) {
            return;
        }
        QZSTD::CAutoPtr<EnumValues> pEnum;
        // The enumeration interface is asked for by name; a container without it leaves the
        // pointer null, which the next check turns into an error.
        pParams->QueryInterface("QZPAR::EnumValues", reinterpret_cast<void**>(pEnum.Out()));
        QZSTD_CheckOrThrow(pEnum.Get() != nullptr, "pEnumValues");
        names.reserve(pParams->GetSize());
        // The callback lives on the stack and refers to the caller's vector, so it is good only
        // for the duration of the enumeration.
        QZSTD::StackRcClassImpl<GetParamsNamesImpl, 1> callback(names);
        pEnum->EnumerateValues(&callback);
    });
}

}  // namespace QZPAR

// A container has no value to set, so it is taken from its pool directly. Detach passes the one
// reference to the caller, who must release it.
void CreateParamsContainer(QZPAR::Params** ppParams) {
    QZSTD_CheckOutParam(ppParams, "ppParams");
    QZSTD::CAutoPtr<QZPAR::CParamsImpl> pParams;
    QZPAR::NewPooled(pParams);
    *ppParams = static_cast<QZPAR::Params*>(pParams.Detach());
}

void QZPAR_GetValuesFactory(QZPAR::ValuesFactory** ppFact) {
    QZSTD_CheckOutParam(ppFact, "ppFact");
    QZPAR::ValuesFactory& factory = QZPAR::RequirePublicFactory();
    // The extra reference belongs to the caller. It is what keeps the factory and its pools usable
    // when the module is deinitialised in the meantime.
    factory.AddRef();
    *ppFact = &factory;
}

void QZPAR_Initialize() noexcept {
    using namespace QZPAR;
    try {
        g_init.Initialize([] {
            // The base module comes up first, because the steps below register messages with it
            // and build on it.
            QZSTD_Initialize();
            QZERR_RegisterMessageTable(L"QZPAR", g_aMessages, std::size(g_aMessages));
            // Drops a factory that might still sit in the holders, which the stores below would
            // otherwise overwrite and leak.
            ReleaseFactoryHolders();
            CValuesFactory* pFactory = new CValuesFactory();
            // Two holders will each call Release later, so a second reference is needed beside the
            // one from creation.
            pFactory->AddRef();
            // The release stores pair with the acquire loads in the Require functions: a thread
            // that sees the pointer also sees the finished factory with its pools.
            g_pInternalFactory.store(pFactory, std::memory_order_release);
            g_pPublicFactory.store(pFactory, std::memory_order_release);
            // Builds the checksum's table here, under the initialisation lock,
            // before any reader or writer runs.
            static const Bytef c_abWarmUp[] = "QZPAR";
            (void)crc32(0, c_abWarmUp, sizeof(c_abWarmUp) - 1);
        });
    } catch (...) {
        // The process does not run with a half-initialised params module.
        QZSTD_FatalTrap();
    }
}

void QZPAR_Deinitialize() noexcept {
    using namespace QZPAR;
    try {
        // Undoes the set-up in reverse: the factory goes while the error and base modules are
        // still up, then the messages, then the base module. A surplus call does not run this
        // block.
        g_init.Deinitialize([] {
            ReleaseFactoryHolders();
            QZERR_UnregisterMessageTable(L"QZPAR");
            QZSTD_Deinitialize();
        });
    } catch (...) {
        QZSTD_FatalTrap();
    }
}
