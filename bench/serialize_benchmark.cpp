// The binary params form against protobuf and MessagePack, side by side on
// the same logical content: a 1,000-entry localisation table of wide texts,
// and a mixed tree of all eleven value types nested three levels.  Each side
// writes from, and reads into, its own in-memory model: the params
// container, the generated protobuf messages, and a plain C++ tree for
// MessagePack.  Items are entries (and array slots) per second.  The XML
// form is written and read beside the binary form, and its reading is set
// against a DOM parse of the same bytes by pugixml and libxml2 (which build
// a DOM only, no container).

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <memory>
#include <msgpack.hpp>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf.h"
#include "serialize_benchmark.pb.h"
#include "std/par/parserialize.h"

namespace {

using QZSTD::CAutoPtr;

// The binary forms share bit 0x1, the compressed one adds 0x20000, and the XML form is chosen by
// leaving all flags clear.
constexpr uint32_t c_dwPlain = 0x1;
constexpr uint32_t c_dwCompressed = 0x1 | 0x20000;
constexpr uint32_t c_dwXml = 0;

// Collects the serialised bytes in one string. Each Write appends, so a caller that reuses the
// sink must clear m_strData first or the outputs run together.
class StringSink : public QZPAR::WriteStream {
public:
    void Write(const void* pData, uint32_t nBytes) override {
        m_strData.append(static_cast<const char*>(pData), nBytes);
    }
    std::string m_strData;
};

// --- Content ---------------------------------------------------------------

std::wstring Key(size_t i) {
    // The alphabet has exactly 64 characters (10 digits, 26 + 26 letters and two underscores), so
    // a 6-bit index can't run past its end.
    static const wchar_t c_szwAlphabet[] =
        L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz__";
    std::wstring wstrKey = L"L_";
    // The index is raised by one so that entry 0 does not start from a zero state. The product
    // wraps modulo 2^64, which is well defined for unsigned values.
    uint64_t n = (i + 1) * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 22; ++k) {
        // The shift runs through 0, 6, ... 54 and starts again at k = 10, so it stays below the
        // 64-bit width. With the two prefix characters each key is 24 characters long.
        wstrKey.push_back(c_szwAlphabet[(n >> (k % 10 * 6)) & 63]);
        // A linear congruential step changes the state between characters, so the second round of
        // shifts does not repeat the characters of the first.
        n = n * 6364136223846793005ull + 1442695040888963407ull;
    }
    return wstrKey;
}

// Mixes ASCII with characters that take two bytes in UTF-8 (the U umlaut and the Cyrillic words)
// and three (the dash), so the conversions on every side have real work. The index makes each text
// different.
std::wstring Text(size_t i) {
    return L"\u00DCbersetzung Nummer " + std::to_wstring(i) +
           L": \u0434\u0430\u043D\u043D\u044B\u0435 "
           L"\u0441\u0435\u0430\u043D\u0441\u0430 \u2014 session text";
}

constexpr size_t c_nLocEntries = 1000;

// One entry of the mixed tree, as the generator describes it: a type code
// and the value's content, or children for params and arrays.
struct EntryShape {
    // The type decides which other fields count: wstrText for strings, strBytes for dates and
    // binary, dNumber for float and double, children for params and arrays, nNumber for the rest.
    // Fields that do not apply keep their defaults.
    uint32_t nType = 0;  // 0: an empty array slot
    std::wstring wstrName;
    std::wstring wstrText;
    std::string strBytes;
    int64_t nNumber = 0;
    double dNumber = 0;
    std::vector<EntryShape> children;
};

// Eighteen values of the nine simple types, three params children (while
// the depth allows) and an array of six slots, one of them empty.
std::vector<EntryShape> TreeShape(int nDepth, uint32_t& nSeed) {
    // The seed is taken by reference and shared with the recursive calls, so sibling subtrees get
    // different content while the same start value gives the same tree. Adding, removing or
    // reordering a call changes every value generated after it.
    auto fnNext = [&] { return nSeed = nSeed * 1103515245u + 12345u; };
    std::vector<EntryShape> entries;
    auto fnSimple = [&](uint32_t nType) {
        EntryShape shape;
        shape.nType = nType;
        const uint32_t n = fnNext();
        switch (nType) {
            case QZPAR::VT_STRING:
                shape.wstrText = L"value text " + std::to_wstring(n % 100000) + L" \u00E9\u00E8";
                break;
            case QZPAR::VT_DATE:
                // The day is between 10 and 29, so it always has two digits and exists in June; n
                // % 20 = 7 gives 2024-06-17.
                shape.strBytes = "2024-06-" + std::to_string(10 + n % 20);
                break;
            case QZPAR::VT_BINARY:
                // The length is between 16 and 63 bytes, and all bytes repeat the low byte of n.
                shape.strBytes.assign(16 + n % 48, static_cast<char>(n));
                break;
            case QZPAR::VT_FLOAT:
            case QZPAR::VT_DOUBLE:
                // Dividing by 7 gives mostly values with no exact binary form, such as 1 / 7.0 =
                // 0.142857..., rather than round numbers.
                shape.dNumber = (n % 100000) / 7.0;
                break;
            case QZPAR::VT_DATETIME:
                // The mask keeps the number within 31 bits and non-negative, so the cast to
                // int32_t in FillProto cannot change it.
                shape.nNumber = n & 0x7FFFFFFF;
                break;
            default:
                // Bool, int and long share this number. Values of n from 2^31 up turn negative
                // here, so both signs occur.
                shape.nNumber = static_cast<int32_t>(n);
                break;
        }
        return shape;
    };
    for (uint32_t k = 0; k < 18; ++k) {
        // k % 9 walks through the type codes 1 to 9 twice: k = 0 and k = 9 both give type 1, k =
        // 17 gives type 9.
        EntryShape shape = fnSimple(1 + k % 9);
        shape.wstrName = L"entry_" + std::to_wstring(k);
        entries.push_back(std::move(shape));
    }
    // A start depth of 3 gives one root, three children and nine grandchildren, 13 nodes in all.
    // At depth 1 the recursion ends and a node holds only simple values and its array.
    if (nDepth > 1) {
        for (int c = 0; c < 3; ++c) {
            EntryShape shape;
            shape.nType = QZPAR::VT_PARAMS;
            shape.wstrName = L"child_" + std::to_wstring(c);
            shape.children = TreeShape(nDepth - 1, nSeed);
            entries.push_back(std::move(shape));
        }
    }
    EntryShape array;
    array.nType = QZPAR::VT_ARRAY;
    array.wstrName = L"list";
    for (uint32_t k = 0; k < 6; ++k) {
        // The slots get types 1, 5, 9, empty, 8 and 3; for k = 4, for example, 1 + 16 % 9 = 8. The
        // empty slot does not call fnSimple, so it uses up no random number.
        array.children.push_back(k == 3 ? EntryShape() : fnSimple(1 + (k * 4) % 9));
    }
    entries.push_back(std::move(array));
    return entries;
}

// Counts values at every level, including the params and array values themselves and empty slots.
// A node without children gives 18 + 1 + 6 = 25, one level up gives 28 + 3 * 25 = 103, and the
// whole tree of depth 3 gives 28 + 3 * 103 = 337.
size_t CountItems(const std::vector<EntryShape>& shapes) {
    size_t n = shapes.size();
    for (const EntryShape& shape : shapes) {
        n += CountItems(shape.children);
    }
    return n;
}

// --- Params container ----------------------------------------------------------

CAutoPtr<QZPAR::Value> ParamsValueOf(const EntryShape& shape);

// Builds a node and calls ParamsValueOf for each entry, which calls back here for nested params.
// The recursion ends because the shapes are a finite tree.
CAutoPtr<QZPAR::Params> ContainerOf(const std::vector<EntryShape>& shapes) {
    CAutoPtr<QZPAR::Params> pParams;
    CreateParamsContainer(pParams.Out());
    for (const EntryShape& shape : shapes) {
        pParams->AddValue(shape.wstrName.c_str(), ParamsValueOf(shape));
    }
    return pParams;
}

// Only T has to be named by the caller; the creator and its argument are deduced. The value is
// created through a pointer to its own type, then Detach hands it over to the pointer to the base
// type that every case of ParamsValueOf returns.
template <class T, class Create, class Arg>
CAutoPtr<QZPAR::Value> Made(Create fnCreate, Arg arg) {
    CAutoPtr<T> p;
    fnCreate(arg, p.Out());
    return CAutoPtr<QZPAR::Value>(p.Detach());
}

// Turns one shape into a container value; the name is left to the caller, since array slots have
// none. The conversions must match those in FillProto and ToMValue, or the sides would no longer
// carry the same content.
CAutoPtr<QZPAR::Value> ParamsValueOf(const EntryShape& shape) {
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    switch (shape.nType) {
        case QZPAR::VT_STRING:
            return Made<QZPAR::StringValue>(QZPAR::CreateStringValue, shape.wstrText.c_str());
        case QZPAR::VT_BOOL:
            // Only the lowest bit decides: 7 becomes true, 6 becomes false.
            return Made<QZPAR::BoolValue>(QZPAR::CreateBoolValue, (shape.nNumber & 1) != 0);
        case QZPAR::VT_INT:
            return Made<QZPAR::IntValue>(QZPAR::CreateIntValue,
                                         static_cast<int32_t>(shape.nNumber));
        case QZPAR::VT_LONG:
            // The shift pushes most numbers past the 32-bit range, so a long needs its full width;
            // 5 becomes 5242880. FillProto and ToMValue apply the same shift.
            return Made<QZPAR::LongValue>(QZPAR::CreateLongValue, shape.nNumber << 20);
        case QZPAR::VT_DATETIME:
            return Made<QZPAR::DateTimeValue>(QZPAR::CreateDateTimeValue, shape.nNumber);
        case QZPAR::VT_DATE:
            return Made<QZPAR::DateValue>(QZPAR::CreateDateValue, shape.strBytes.c_str());
        case QZPAR::VT_BINARY: {
            CAutoPtr<QZPAR::BinaryValue> p;
            pFactory->CreateBinaryValue(p.Out());
            p->SetValue(shape.strBytes.data(), static_cast<uint32_t>(shape.strBytes.size()));
            return CAutoPtr<QZPAR::Value>(p.Detach());
        }
        case QZPAR::VT_FLOAT:
            return Made<QZPAR::FloatValue>(QZPAR::CreateFloatValue,
                                           static_cast<float>(shape.dNumber));
        case QZPAR::VT_DOUBLE:
            return Made<QZPAR::DoubleValue>(QZPAR::CreateDoubleValue, shape.dNumber);
        case QZPAR::VT_PARAMS:
            // The temporary container lives until the end of the full expression, so the raw
            // pointer from Get stays valid during the call that creates the value.
            return Made<QZPAR::ParamsValue>(QZPAR::CreateParamsValue,
                                            ContainerOf(shape.children).Get());
        default: {
            CAutoPtr<QZPAR::ArrayValue> p;
            pFactory->CreateArrayValue(p.Out());
            // The size is set before the slots are filled by index. Slots of type 0 are passed
            // over but still count in the size, so later items keep their positions.
            p->SetSize(static_cast<uint32_t>(shape.children.size()));
            for (uint32_t i = 0; i < shape.children.size(); ++i) {
                if (shape.children[i].nType != 0) {
                    p->SetAt(i, ParamsValueOf(shape.children[i]));
                }
            }
            return CAutoPtr<QZPAR::Value>(p.Detach());
        }
    }
}

// Goes through the same shapes as the tree does, so table and tree are built by one path. Key and
// Text depend only on the index, which lets LocContent produce the same rows again for the other
// models.
CAutoPtr<QZPAR::Params> LocContainer() {
    std::vector<EntryShape> shapes;
    for (size_t i = 0; i < c_nLocEntries; ++i) {
        EntryShape shape;
        shape.nType = QZPAR::VT_STRING;
        shape.wstrName = Key(i);
        shape.wstrText = Text(i);
        shapes.push_back(std::move(shape));
    }
    return ContainerOf(shapes);
}

// --- protobuf ---------------------------------------------------------------

void FillProto(const EntryShape& shape, qzbench::Value* pValue);

// The entry and its value are created inside the parent message and filled in place, so no
// finished subtree is copied. Nested params come back here through FillProto.
void FillProtoNode(const std::vector<EntryShape>& shapes, qzbench::Node* pNode) {
    for (const EntryShape& shape : shapes) {
        qzbench::Entry* pEntry = pNode->add_entries();
        pEntry->set_name(QZPLAT::WideToUtf8(shape.wstrName));
        FillProto(shape, pEntry->mutable_value());
    }
}

// The protobuf counterpart of ParamsValueOf: it stores the same values after the same bit test,
// shift and casts, with texts converted to UTF-8.
void FillProto(const EntryShape& shape, qzbench::Value* pValue) {
    switch (shape.nType) {
        case QZPAR::VT_STRING:
            pValue->set_s(QZPLAT::WideToUtf8(shape.wstrText));
            break;
        case QZPAR::VT_BOOL:
            pValue->set_b((shape.nNumber & 1) != 0);
            break;
        case QZPAR::VT_INT:
            pValue->set_i(static_cast<int32_t>(shape.nNumber));
            break;
        case QZPAR::VT_LONG:
            pValue->set_l(shape.nNumber << 20);
            break;
        case QZPAR::VT_DATETIME:
            pValue->set_dt(static_cast<int32_t>(shape.nNumber));
            break;
        case QZPAR::VT_DATE:
            pValue->set_date(shape.strBytes);
            break;
        case QZPAR::VT_BINARY:
            pValue->set_bin(shape.strBytes);
            break;
        case QZPAR::VT_FLOAT:
            pValue->set_f(static_cast<float>(shape.dNumber));
            break;
        case QZPAR::VT_DOUBLE:
            pValue->set_d(shape.dNumber);
            break;
        case QZPAR::VT_PARAMS:
            FillProtoNode(shape.children, pValue->mutable_params());
            break;
        case QZPAR::VT_ARRAY:
            // An item is added even for an empty slot, so the positions in the array are kept.
            for (const EntryShape& child : shape.children) {
                FillProto(child, pValue->mutable_array()->add_items());
            }
            break;
        default:  // an empty slot: no kind set
            break;
    }
}

// --- MessagePack ------------------------------------------------------------

// MessagePack's side keeps its own plain tree: UTF-8 names and texts.
struct MValue {
    // As in EntryShape, the type decides which fields count. The two vectors let the type contain
    // itself, and the pairs keep the entries in their original order without a lookup structure.
    uint32_t nType = 0;
    std::string strText;  // string (UTF-8), date or binary bytes
    int64_t nNumber = 0;
    double dNumber = 0;
    std::vector<std::pair<std::string, MValue>> entries;  // params
    std::vector<MValue> items;                            // array
};
using MNode = std::vector<std::pair<std::string, MValue>>;

// Copies a shape and its children into the plain tree. Text conversion and the shift for longs are
// done here, before any timing, so the write benchmark measures packing alone.
MValue ToMValue(const EntryShape& shape) {
    MValue value;
    value.nType = shape.nType;
    value.strText =
        shape.nType == QZPAR::VT_STRING ? QZPLAT::WideToUtf8(shape.wstrText) : shape.strBytes;
    value.nNumber = shape.nType == QZPAR::VT_LONG ? shape.nNumber << 20 : shape.nNumber;
    value.dNumber = shape.dNumber;
    // Children of params keep their names in entries, while array slots go to items without one.
    // Simple types have no children, so the other branch does nothing for them.
    if (shape.nType == QZPAR::VT_PARAMS) {
        for (const EntryShape& child : shape.children) {
            value.entries.emplace_back(QZPLAT::WideToUtf8(child.wstrName), ToMValue(child));
        }
    } else {
        for (const EntryShape& child : shape.children) {
            value.items.push_back(ToMValue(child));
        }
    }
    return value;
}

// A value is packed as [type, payload]; a node as a map of names to values.
template <class Stream>
void PackNode(msgpack::packer<Stream>& packer, const MNode& node);

template <class Stream>
void PackValue(msgpack::packer<Stream>& packer, const MValue& value) {
    // The header promises two elements, so after the type each case must write exactly one object,
    // however deep that object is. A case that wrote none or two would shift everything read after
    // it.
    packer.pack_array(2);
    packer.pack(value.nType);
    switch (value.nType) {
        case QZPAR::VT_STRING:
        case QZPAR::VT_DATE:
            packer.pack(value.strText);
            break;
        case QZPAR::VT_BINARY:
            // The header carries the length and the body follows as raw bytes, so both calls must
            // be given the same size.
            packer.pack_bin(static_cast<uint32_t>(value.strText.size()));
            packer.pack_bin_body(value.strText.data(), static_cast<uint32_t>(value.strText.size()));
            break;
        case QZPAR::VT_BOOL:
            packer.pack(value.nNumber != 0);
            break;
        case QZPAR::VT_FLOAT:
            packer.pack(static_cast<float>(value.dNumber));
            break;
        case QZPAR::VT_DOUBLE:
            packer.pack(value.dNumber);
            break;
        case QZPAR::VT_PARAMS:
            PackNode(packer, value.entries);
            break;
        case QZPAR::VT_ARRAY:
            packer.pack_array(static_cast<uint32_t>(value.items.size()));
            for (const MValue& item : value.items) {
                PackValue(packer, item);
            }
            break;
        case 0:
            // An empty slot still needs a payload to complete its pair; nil fills the place.
            packer.pack_nil();
            break;
        default:
            // Int, long and datetime end here. MessagePack picks the encoding by value, so a small
            // number such as 5 takes one byte while a shifted long takes more.
            packer.pack(value.nNumber);
            break;
    }
}

// The map header gives the number of entries, and a name and a value must follow for each one.
// Entries are written in vector order, which UnpackNode restores.
template <class Stream>
void PackNode(msgpack::packer<Stream>& packer, const MNode& node) {
    packer.pack_map(static_cast<uint32_t>(node.size()));
    for (const auto& entry : node) {
        packer.pack(entry.first);
        PackValue(packer, entry.second);
    }
}

void UnpackNode(const msgpack::object& object, MNode& node);

// The reverse of PackValue. It reads the union members directly without checking the object types,
// so it may only be given data that PackValue wrote.
void UnpackValue(const msgpack::object& object, MValue& value) {
    const msgpack::object& payload = object.via.array.ptr[1];
    // The stored type comes first because it alone tells which union member of the payload is the
    // valid one.
    value.nType = object.via.array.ptr[0].as<uint32_t>();
    switch (value.nType) {
        case QZPAR::VT_STRING:
        case QZPAR::VT_DATE:
            // The bytes are copied into the value, so the finished tree does not depend on the
            // unpacked objects after the handle is gone.
            value.strText.assign(payload.via.str.ptr, payload.via.str.size);
            break;
        case QZPAR::VT_BINARY:
            value.strText.assign(payload.via.bin.ptr, payload.via.bin.size);
            break;
        case QZPAR::VT_BOOL:
            value.nNumber = payload.via.boolean ? 1 : 0;
            break;
        case QZPAR::VT_FLOAT:
        case QZPAR::VT_DOUBLE:
            value.dNumber = payload.via.f64;
            break;
        case QZPAR::VT_PARAMS:
            UnpackNode(payload, value.entries);
            break;
        case QZPAR::VT_ARRAY:
            // The items are created first and then filled in place, so no subtree is built
            // elsewhere and moved in.
            value.items.resize(payload.via.array.size);
            for (uint32_t i = 0; i < payload.via.array.size; ++i) {
                UnpackValue(payload.via.array.ptr[i], value.items[i]);
            }
            break;
        case 0:
            break;
        default:
            value.nNumber = payload.as<int64_t>();
            break;
    }
}

// Sizes the node from the map header and fills each pair in place, keeping the packed order. The
// keys must be strings, as PackNode writes them.
void UnpackNode(const msgpack::object& object, MNode& node) {
    node.resize(object.via.map.size);
    for (uint32_t i = 0; i < object.via.map.size; ++i) {
        const msgpack::object_kv& kv = object.via.map.ptr[i];
        node[i].first.assign(kv.key.via.str.ptr, kv.key.via.str.size);
        UnpackValue(kv.val, node[i].second);
    }
}

// --- The two contents in each model --------------------------------------------

struct Content {
    // The count behind the items-per-second figure; all sides use the same one for a given
    // content.
    size_t nItems;
    CAutoPtr<QZPAR::Params> pParams;
    // Held through the base class, so one pair of benchmarks can serve both the table message and
    // the node message.
    std::unique_ptr<google::protobuf::Message> pProto;
    // Filled for the tree only, as locPairs is for the table only; bTable tells PackContent and
    // the read benchmark which of the two to use.
    MNode mnode;
    std::vector<std::pair<std::string, std::string>> locPairs;  // the table for MessagePack
    bool bTable;
};

// Built once, on the first call, and shared by all benchmarks that follow. The object is never
// deleted, so no destructor touches the container after QZPAR_Deinitialize.
const Content& LocContent() {
    static const Content* s_pContent = [] {
        auto* pContent = new Content{c_nLocEntries, LocContainer(), nullptr, {}, {}, true};
        auto pTable = std::make_unique<qzbench::LocTable>();
        for (size_t i = 0; i < c_nLocEntries; ++i) {
            qzbench::LocEntry* pEntry = pTable->add_entries();
            pEntry->set_key(QZPLAT::WideToUtf8(Key(i)));
            pEntry->set_text(QZPLAT::WideToUtf8(Text(i)));
            // Copied from the protobuf entry, so both models hold the same UTF-8 bytes and each
            // text is converted once for the two.
            pContent->locPairs.emplace_back(pEntry->key(), pEntry->text());
        }
        pContent->pProto = std::move(pTable);
        return pContent;
    }();
    return *s_pContent;
}

const Content& TreeContent() {
    static const Content* s_pContent = [] {
        // The fixed seed gives the same tree in every run, so results and byte counts can be
        // compared between runs.
        uint32_t nSeed = 7;
        // All three models are filled from this one list of shapes, which is what makes their
        // contents the same.
        const std::vector<EntryShape> shapes = TreeShape(3, nSeed);
        auto* pContent =
            new Content{CountItems(shapes), ContainerOf(shapes), nullptr, {}, {}, false};
        auto pNode = std::make_unique<qzbench::Node>();
        FillProtoNode(shapes, pNode.get());
        pContent->pProto = std::move(pNode);
        for (const EntryShape& shape : shapes) {
            pContent->mnode.emplace_back(QZPLAT::WideToUtf8(shape.wstrName), ToMValue(shape));
        }
        return pContent;
    }();
    return *s_pContent;
}

// The first call for a content also builds it, so benchmarks call this before their timed loop.
const Content& ContentOf(const benchmark::State& state) {
    return state.range(0) == 0 ? LocContent() : TreeContent();
}

void Label(benchmark::State& state, size_t nBytes) {
    state.SetLabel((state.range(0) == 0 ? "table " : "tree ") + std::to_string(nBytes) + " bytes");
}

// --- Benchmarks ---------------------------------------------------------------

template <uint32_t dwFlags>
void BM_Ours_Write(benchmark::State& state) {
    const Content& content = ContentOf(state);
    const QZPAR::SerializeFormat format{12, 1, dwFlags};
    StringSink sink;
    for (auto _ : state) {
        // Clearing the string keeps its buffer, so after the first iteration the sink seldom has
        // to grow and the time goes mostly to serialising.
        sink.m_strData.clear();
        SerializeParamsToStream(&sink, &format, content.pParams, nullptr);
        benchmark::DoNotOptimize(sink.m_strData.data());
    }
    state.SetItemsProcessed(state.iterations() * content.nItems);
    // The sink still holds the output of the last iteration, whose size goes into the label.
    Label(state, sink.m_strData.size());
}

template <uint32_t dwFlags>
void BM_Ours_Read(benchmark::State& state) {
    const Content& content = ContentOf(state);
    const QZPAR::SerializeFormat format{12, 1, dwFlags};
    StringSink sink;
    // The input is written once before the loop, so only reading is timed.
    SerializeParamsToStream(&sink, &format, content.pParams, nullptr);
    for (auto _ : state) {
        // The container is created inside the loop, so releasing it counts towards the time. The
        // protobuf and MessagePack sides likewise free their result in each iteration.
        CAutoPtr<QZPAR::Params> pParams;
        uint32_t dwStored = 0;
        DeserializeParamsFromMemory(sink.m_strData.data(),
                                    static_cast<uint32_t>(sink.m_strData.size()), &dwStored,
                                    pParams.Out(), nullptr);
        benchmark::DoNotOptimize(pParams.Get());
    }
    state.SetItemsProcessed(state.iterations() * content.nItems);
    Label(state, sink.m_strData.size());
}

void BM_Protobuf_Write(benchmark::State& state) {
    const Content& content = ContentOf(state);
    std::string strOut;
    for (auto _ : state) {
        strOut.clear();
        content.pProto->SerializeToString(&strOut);
        benchmark::DoNotOptimize(strOut.data());
    }
    state.SetItemsProcessed(state.iterations() * content.nItems);
    Label(state, strOut.size());
}

void BM_Protobuf_Read(benchmark::State& state) {
    const Content& content = ContentOf(state);
    const std::string strIn = content.pProto->SerializeAsString();
    for (auto _ : state) {
        // New makes an empty message of the same concrete type as the stored one, so the parse
        // works for both contents without knowing which it has.
        std::unique_ptr<google::protobuf::Message> pMessage(content.pProto->New());
        pMessage->ParseFromString(strIn);
        benchmark::DoNotOptimize(pMessage.get());
    }
    state.SetItemsProcessed(state.iterations() * content.nItems);
    Label(state, strIn.size());
}

// The table goes out as an array of two-element arrays without type codes, the tree as nested maps
// with a type in front of each value. The read side must branch on bTable in the same way.
void PackContent(const Content& content, msgpack::sbuffer& buffer) {
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    if (content.bTable) {
        packer.pack(content.locPairs);
    } else {
        PackNode(packer, content.mnode);
    }
}

void BM_MessagePack_Write(benchmark::State& state) {
    const Content& content = ContentOf(state);
    msgpack::sbuffer buffer;
    for (auto _ : state) {
        buffer.clear();
        PackContent(content, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * content.nItems);
    Label(state, buffer.size());
}

void BM_MessagePack_Read(benchmark::State& state) {
    const Content& content = ContentOf(state);
    msgpack::sbuffer buffer;
    PackContent(content, buffer);
    for (auto _ : state) {
        // Unpacking gives only generic objects; they are then turned into the plain C++ model
        // inside the timed loop, so this side also ends with a filled model of its own. The handle
        // owns the objects and must outlive that conversion.
        msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
        if (content.bTable) {
            std::vector<std::pair<std::string, std::string>> pairs;
            handle.get().convert(pairs);
            benchmark::DoNotOptimize(pairs.data());
        } else {
            MNode node;
            UnpackNode(handle.get(), node);
            benchmark::DoNotOptimize(node.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * content.nItems);
    Label(state, buffer.size());
}

// --- The XML form against DOM parsers of the same bytes ----------------------

// The XML text: argument 0 the table, 1 the tree (both as our XML form, the
// binary form embedded), 2 the table as a legacy node tree.
const std::string& XmlOf(int64_t nArg) {
    // Each document is made on first use and kept for the whole run, so the returned reference
    // stays valid. The argument is used as an index and must be 0, 1 or 2.
    static const std::string* s_apDocs[3] = {};
    if (s_apDocs[nArg] == nullptr) {
        std::string strDoc;
        if (nArg < 2) {
            const QZPAR::SerializeFormat format{12, 1, c_dwXml};
            StringSink sink;
            SerializeParamsToStream(
                &sink, &format, nArg == 0 ? LocContent().pParams : TreeContent().pParams, nullptr);
            strDoc = sink.m_strData;
        } else {
            // The root declares the xsi and xsd prefixes that each row uses in its type attribute;
            // a namespace-aware parser would reject or report the rows without them.
            strDoc =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root"
                " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><node>";
            for (size_t i = 0; i < c_nLocEntries; ++i) {
                // Keys and texts contain no markup characters such as < or &, so they can be
                // inserted without escaping. That has to stay true if Key or Text is changed.
                strDoc += "<item><name>" + QZPLAT::WideToUtf8(Key(i)) +
                          "</name><value><data xsi:type=\"xsd:wstring\">" +
                          QZPLAT::WideToUtf8(Text(i)) + "</data></value></item>";
            }
            strDoc += "</node></root>";
        }
        s_apDocs[nArg] = new std::string(std::move(strDoc));
    }
    return *s_apDocs[nArg];
}

// The legacy document holds the same 1000 rows as the table, so only argument 1 needs the count of
// the tree.
size_t XmlItems(int64_t nArg) { return nArg == 1 ? TreeContent().nItems : c_nLocEntries; }

void XmlLabel(benchmark::State& state) {
    // The order must follow the arguments of XmlOf: 0, 1, 2.
    static const char* const c_aszNames[] = {"table ", "tree ", "legacy table "};
    state.SetLabel(c_aszNames[state.range(0)] + std::to_string(XmlOf(state.range(0)).size()) +
                   " bytes");
}

void BM_OursXml_Read(benchmark::State& state) {
    const std::string& strDoc = XmlOf(state.range(0));
    for (auto _ : state) {
        CAutoPtr<QZPAR::Params> pParams;
        uint32_t dwStored = 0;
        // This is the same call that reads the binary form; no format is passed in, only the data
        // and a place for the stored one.
        DeserializeParamsFromMemory(strDoc.data(), static_cast<uint32_t>(strDoc.size()), &dwStored,
                                    pParams.Out(), nullptr);
        benchmark::DoNotOptimize(pParams.Get());
    }
    state.SetItemsProcessed(state.iterations() * XmlItems(state.range(0)));
    XmlLabel(state);
}

void BM_Pugixml_Parse(benchmark::State& state) {
    const std::string& strDoc = XmlOf(state.range(0));
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a private copy, so the shared text stays unchanged for the next
        // iteration and for the other parsers. Making that copy is part of the measured time.
        benchmark::DoNotOptimize(doc.load_buffer(strDoc.data(), strDoc.size()));
    }
    state.SetItemsProcessed(state.iterations() * XmlItems(state.range(0)));
    XmlLabel(state);
}

void BM_Libxml2_Parse(benchmark::State& state) {
    const std::string& strDoc = XmlOf(state.range(0));
    for (auto _ : state) {
        xmlDocPtr pDoc =
            xmlReadMemory(strDoc.data(), static_cast<int>(strDoc.size()), nullptr, nullptr, 0);
        benchmark::DoNotOptimize(pDoc);
        // The C interface leaves the document to the caller, so it must be freed here or each
        // iteration would leak one. The cost of freeing is timed, as it is for the other readers.
        xmlFreeDoc(pDoc);
    }
    state.SetItemsProcessed(state.iterations() * XmlItems(state.range(0)));
    XmlLabel(state);
}

// Argument 0: the localisation table; 1: the mixed tree.
BENCHMARK(BM_Ours_Write<c_dwPlain>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Write<c_dwXml>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Write<c_dwCompressed>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Protobuf_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessagePack_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Read<c_dwPlain>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_Read<c_dwCompressed>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Protobuf_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MessagePack_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// Arguments 0 and 1 as above in the XML form, 2: the table as a legacy tree.
BENCHMARK(BM_OursXml_Read)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pugixml_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2_Parse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the benchmarks run, since the containers are built on first use inside
    // them.
    QZPAR_Initialize();
    benchmark::Initialize(&argc, argv);
    // Whatever Initialize did not recognise is still in argv; a mistyped option ends the program
    // with status 1 instead of running with settings the user did not ask for.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QZPAR_Deinitialize();
    return 0;
}
