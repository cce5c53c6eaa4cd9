#include "xmp/values.hpp"

#include <algorithm>
#include <cstdio>

#include "cull/view.hpp"
#include "db/records.hpp"

namespace vedeve::xmp {
namespace {

using cull_pick::CullState;
using cull_pick::Reason;

struct StateLabels {
    std::string_view rating;
    std::optional<std::string_view> label;
    std::string_view pick;
    std::optional<std::string_view> good;
    std::string_view keyword;
};

StateLabels labels_of(CullState state) {
    switch (state) {
        case CullState::Keeper: return {"3", "Green", "1", "True", "Keeper"};
        case CullState::Look: return {"2", "Yellow", "0", std::nullopt, "Needs a look"};
        case CullState::Similar: return {"1", std::nullopt, "0", std::nullopt, "Similar"};
        case CullState::Reject: break;
    }
    return {"0", "Red", "-1", "False", "Reject"};
}

std::string_view reason_label(Reason reason) {
    switch (reason) {
        case Reason::NotChosen: return "Not chosen";
        case Reason::Soft: return "Soft focus";
        case Reason::Eyes: return "Eyes closed";
        case Reason::Duplicate: break;
    }
    return "Duplicate";
}

std::optional<std::string_view> check_label(Reason reason) {
    switch (reason) {
        case Reason::Soft: return "Soft focus";
        case Reason::Eyes: return "Eyes closed";
        case Reason::NotChosen:
        case Reason::Duplicate: break;
    }
    return std::nullopt;
}

std::optional<std::string_view> people_label(std::optional<std::uint32_t> faces) {
    if (!faces || *faces == 0) return std::nullopt;
    if (*faces == 1) return "Solo";
    if (*faces == 2) return "Couple";
    return "Group";
}

// A value that the file wrote itself: kept as it stands, except that a double quote (possible only
// inside single quotes) must be escaped once the value is enclosed in double quotes.
std::string requote(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

void attribute(std::string& out, std::string_view separator, std::string_view name, std::string_view value) {
    out += separator;
    out += "   ";
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

}  // namespace

std::string_view moment_label(std::string_view word) {
    static constexpr std::pair<std::string_view, std::string_view> kMoments[] = {
        {"getting ready", "Getting ready"},
        {"details", "Details"},
        {"rings", "Rings"},
        {"first look", "First look"},
        {"ceremony", "Ceremony"},
        {"kiss", "Kiss"},
        {"couple portrait", "Couple portrait"},
        {"bride portrait", "Bride portrait"},
        {"groom portrait", "Groom portrait"},
        {"bride with family", "Bride with family"},
        {"groom with family", "Groom with family"},
        {"family group", "Family"},
        {"bridal party", "Bridal party"},
        {"guests", "Guests"},
        {"entrance", "Entrance"},
        {"reception", "Reception"},
        {"first dance", "First dance"},
        {"dancing", "Dancing"},
        {"speeches", "Speeches"},
        {"cake", "Cake"},
        {"venue", "Venue"},
    };
    for (const auto& [w, label] : kMoments)
        if (w == word) return label;
    return "Other";
}

Sidecar sidecar_of(const cull::CullPhoto& photo, const db::JobRow& job) {
    Sidecar s;
    s.state = photo.state;
    s.score = static_cast<float>(photo.score);
    s.stack_id = static_cast<std::uint32_t>(photo.stack_id);
    if (photo.faces != 0) s.faces = photo.faces;
    s.shoot = job.job_name && !job.job_name->empty() ? *job.job_name : job.folder_name;
    if (photo.state == CullState::Similar) {
        s.reason = "Similar frame";
    } else if (photo.state != CullState::Keeper && !photo.reasons.empty()) {
        s.reason = reason_label(photo.reasons.front());
    }
    for (Reason r : photo.reasons)
        if (auto label = check_label(r)) s.checks.emplace_back(*label);
    s.duplicate = photo.state != CullState::Keeper &&
                  std::find(photo.reasons.begin(), photo.reasons.end(), Reason::Duplicate) != photo.reasons.end();
    if (photo.moment) s.moment = std::string(moment_label(*photo.moment));
    return s;
}

std::vector<std::string> hierarchical_keywords(const Sidecar& s) {
    std::vector<std::string> out;
    out.push_back("Vusk|Cull|" + std::string(labels_of(s.state).keyword));
    if (s.moment && !s.moment->empty()) out.push_back("Vusk|Moment|" + *s.moment);
    if (auto people = people_label(s.faces)) out.push_back("Vusk|People|" + std::string(*people));
    for (const auto& check : s.checks)
        if (!check.empty()) out.push_back("Vusk|Check|" + check);
    if (s.duplicate) out.emplace_back("Vusk|Cull|Duplicate");
    if (!s.shoot.empty()) out.push_back("Vusk|Shoot|" + s.shoot);
    return out;
}

std::vector<std::string> flat_keywords(const Sidecar& s) {
    std::vector<std::string> out{"Vusk"};
    for (const auto& keyword : hierarchical_keywords(s)) {
        const auto bar = keyword.rfind('|');
        std::string leaf = bar == std::string::npos ? keyword : keyword.substr(bar + 1);
        if (std::find(out.begin(), out.end(), leaf) == out.end()) out.push_back(std::move(leaf));
    }
    return out;
}

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string keyword_element(std::string_view name, const std::vector<std::string>& values) {
    std::string out;
    out += '<';
    out += name;
    out += "><rdf:Bag>";
    for (const auto& value : values) {
        out += "<rdf:li>";
        out += esc(value);
        out += "</rdf:li>";
    }
    out += "</rdf:Bag></";
    out += name;
    out += '>';
    return out;
}

std::vector<Attribute> own_properties(const Sidecar& s) {
    std::vector<Attribute> out;
    const auto labels = labels_of(s.state);
    out.emplace_back("xmp:Rating", esc(labels.rating));
    if (labels.label) out.emplace_back("xmp:Label", esc(*labels.label));
    out.emplace_back("xmpDM:pick", esc(labels.pick));
    if (labels.good) out.emplace_back("xmpDM:good", esc(*labels.good));
    out.emplace_back("vusk:State", esc(cull_pick::word(s.state)));
    out.emplace_back("vusk:StackId", std::to_string(s.stack_id));
    std::string score;
    if (s.score) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(*s.score));
        score = buf;
    }
    out.emplace_back("vusk:Score", esc(score));
    out.emplace_back("vusk:Reason", esc(s.reason));
    if (s.orientation) out.emplace_back("tiff:Orientation", std::to_string(*s.orientation));
    return out;
}

std::string description_open(std::string_view about, const std::vector<Attribute>& namespaces,
                             const std::vector<Attribute>& kept, const Sidecar& s, std::string_view separator,
                             const std::vector<std::string>& elsewhere) {
    std::string out = "<rdf:Description rdf:about=\"" + requote(about) + '"';
    for (const auto& [name, value] : namespaces) attribute(out, separator, name, requote(value));
    for (const auto& [name, value] : kept) attribute(out, separator, name, requote(value));
    for (const auto& [name, value] : own_properties(s))
        if (std::find(elsewhere.begin(), elsewhere.end(), name) == elsewhere.end())
            attribute(out, separator, name, value);
    out += '>';
    return out;
}

std::string new_document(const Sidecar& s) {
    std::vector<Attribute> namespaces;
    for (const auto& ns : kNamespaces) namespaces.emplace_back("xmlns:" + std::string(ns.prefix), std::string(ns.uri));
    std::string out = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Vusk Vedeve\">\n";
    out += " <rdf:RDF xmlns:rdf=\"";
    out += kRdfUri;
    out += "\">\n  ";
    out += description_open("", namespaces, {}, s, "\n");
    out += "\n   " + keyword_element("dc:subject", flat_keywords(s));
    out += "\n   " + keyword_element("lr:hierarchicalSubject", hierarchical_keywords(s));
    out += "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    return out;
}

}  // namespace vedeve::xmp
