#include "negative/NegativeDustMark.hpp"

#include <nlohmann/json.hpp>

namespace morv {

namespace {
nlohmann::json pointJson(const PointD& p) { return nlohmann::json::array({p.x, p.y}); }

PointD pointFromJson(const nlohmann::json& j) {
    if (!j.is_array() || j.size() < 2)
        throw nlohmann::json::type_error::create(302, "a point must be an array of two numbers", &j);
    return {j.at(0).get<double>(), j.at(1).get<double>()};
}
} // namespace

void to_json(nlohmann::json& j, const NegativeDustMark& m) {
    auto points = nlohmann::json::array();
    for (const auto& p : m.points) points.push_back(pointJson(p));
    j = nlohmann::json::object();
    j["points"] = std::move(points);
    j["radius"] = m.radius;
    if (m.offset) j["offset"] = pointJson(*m.offset);
    j["origin"] = m.origin == NegativeDustMark::Origin::automatic ? "auto" : "manual";
}

void from_json(const nlohmann::json& j, NegativeDustMark& m) {
    NegativeDustMark out;
    const auto& points = j.at("points");
    if (!points.is_array()) throw nlohmann::json::type_error::create(302, "\"points\" must be an array", &points);
    for (const auto& p : points) out.points.push_back(pointFromJson(p));
    out.radius = j.at("radius").get<double>();
    if (const auto it = j.find("offset"); it != j.end() && !it->is_null()) out.offset = pointFromJson(*it);
    if (const auto it = j.find("origin"); it != j.end() && it->is_string() && it->get<std::string>() == "auto")
        out.origin = NegativeDustMark::Origin::automatic;
    m = std::move(out);
}

} // namespace morv
