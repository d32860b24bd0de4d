/*
 * Turns JSON text into a document tree and stops at the first limit it meets. readJson checks the
 * byte count, then lets the library's event parser drive a BoundedBuilder, whose event methods
 * return false to halt the parse. The builder keeps the reason, which readJson throws once the
 * parser has returned. The other functions forward to that one, and the OrNothing pair turns its
 * JsonReadError into an empty optional.
 */
#include "platform/JsonReader.hpp"

#include <string>
#include <utility>
#include <vector>

namespace morv {

namespace {

using Json = nlohmann::json;
using Kind = JsonReadError::Kind;

// Builds the document from the parser's events (the parser itself keeps no recursion), refusing at the first
// value beyond a limit. Members go straight into their parent, so each value costs the same whatever came
// before it.
class BoundedBuilder {
public:
    explicit BoundedBuilder(const JsonLimits& limits) : limits_(limits) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value) != nullptr; }
    bool string(Json::string_t& value) { return put(std::move(value)) != nullptr; }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool key(Json::string_t& key) {
        // Creates the member as null, or finds it, and keeps its address for the value event that
        // follows. A repeated key gives the same slot, so the last value wins: {"a":1,"a":2} ends
        // with a = 2, though both values count toward the limit.
        slot_ = &stack_.back()->get_ref<Json::object_t&>()[std::move(key)];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (!error_) error_.emplace(Kind::syntax, std::string("not valid JSON: ") + e.what());
        return false;
    }

    const std::optional<JsonReadError>& error() const { return error_; }
    Json take() { return std::move(root_); }

private:
    // Stores the value where the parse stands: as the root, at the end of the open array, or in
    // the slot of the last key. It returns the stored value's address, or null once the limit is
    // passed. Containers count too: with maxValues = 3, [1,2] fits and [1,2,3] is refused at the
    // 3.
    template <class V>
    Json* put(V&& value) {
        if (++values_ > limits_.maxValues) {
            error_.emplace(Kind::tooManyValues, "JSON holds more than " + std::to_string(limits_.maxValues) + " values");
            return nullptr;
        }
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(value));
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            // Growing the array may move its earlier items, but stack_ points only at open
            // containers, and an array gets a new item only after the previous one was closed.
            items.emplace_back(std::forward<V>(value));
            return &items.back();
        }
        *slot_ = Json(std::forward<V>(value));
        return slot_;
    }

    bool open(Json::value_t type) {
        // Checked before the container is stored: with maxDepth = 2, [[1]] passes and the third
        // bracket of [[[1]]] is refused.
        if (int(stack_.size()) >= limits_.maxDepth) {
            error_.emplace(Kind::tooDeep, "JSON nests deeper than " + std::to_string(limits_.maxDepth) + " levels");
            return false;
        }
        // A Json made from a value_t is an empty value of that type, so the container is attached
        // to its parent first and then filled in place.
        Json* made = put(type);
        if (!made) return false;
        stack_.push_back(made);
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonLimits& limits_;
    Json root_;
    // The open containers, outermost first. They are addresses inside root_, so the builder must
    // stay where it is during a parse.
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    std::size_t values_ = 0;
    std::optional<JsonReadError> error_;
};

} // namespace

Json readJson(std::string_view bytes, const JsonLimits& limits) {
    if (bytes.size() > limits.maxBytes)
        throw JsonReadError(Kind::tooLarge, "JSON of " + std::to_string(bytes.size()) + " bytes is over the limit of " +
                                                std::to_string(limits.maxBytes));
    BoundedBuilder builder(limits);
    const bool ok = Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &builder);
    // Asked before the plain result, because it says which limit or syntax error ended the parse.
    if (builder.error()) throw *builder.error();
    if (!ok) throw JsonReadError(Kind::syntax, "not valid JSON");
    return builder.take();
}

Json readJson(const QByteArray& bytes, const JsonLimits& limits) {
    return readJson(std::string_view(bytes.constData(), std::size_t(bytes.size())), limits);
}

// Only JsonReadError becomes nothing; other exceptions, such as std::bad_alloc, still reach the
// caller.
std::optional<Json> readJsonOrNothing(std::string_view bytes, const JsonLimits& limits) {
    try {
        return readJson(bytes, limits);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

std::optional<Json> readJsonOrNothing(const QByteArray& bytes, const JsonLimits& limits) {
    return readJsonOrNothing(std::string_view(bytes.constData(), std::size_t(bytes.size())), limits);
}

} // namespace morv
