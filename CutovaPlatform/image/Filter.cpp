/*
 * Turns a filter name and a set of inputs into a picture. The registry hands out filters that
 * share one constant definition but hold their own values, seeded from its defaults. outputImage
 * passes the filter to the definition's recipe, which can read the inputs back through the typed
 * getters. The registry's mutex guards its tables only, so applyFilter runs the recipe after the
 * lock is released.
 */
#include "image/Filter.h"

namespace cutova {

Filter::Filter(std::shared_ptr<const FilterDefinition> definition, bool yieldsNothing)
    : definition_(std::move(definition)), yieldsNothing_(yieldsNothing) {
    setDefaults();
}

// Clearing first also drops inputs set under keys that have no default.
void Filter::setDefaults() {
    values_.clear();
    for (const auto& [key, value] : definition_->defaults)
        values_[key] = value;
}

// Unset keys share one empty value; a reference to a stored one is good only until setDefaults
// clears the map.
const FilterValue& Filter::value(const QString& key) const {
    static const FilterValue none;
    const auto it = values_.find(key);
    return it == values_.end() ? none : it->second;
}

std::optional<Image> Filter::image(const QString& key) const {
    if (const auto* i = std::get_if<Image>(&value(key))) return *i;
    return std::nullopt;
}

std::optional<double> Filter::number(const QString& key) const {
    if (const auto* d = std::get_if<double>(&value(key))) return *d;
    return std::nullopt;
}

std::vector<double> Filter::vector(const QString& key) const {
    if (const auto* v = std::get_if<std::vector<double>>(&value(key))) return *v;
    return {};
}

// The flag was fixed at creation, so test hooks changed later do not reach an existing filter.
std::optional<Image> Filter::outputImage() const {
    if (yieldsNothing_ || !definition_->output) return std::nullopt;
    return definition_->output(*this);
}

FilterRegistry& FilterRegistry::shared() {
    static FilterRegistry* registry = [] {
        auto* r = new FilterRegistry;
        r->registerBuiltins();
        return r;
    }();
    return *registry;
}

std::unique_ptr<Filter> FilterRegistry::createFilter(const QString& name) const {
    std::lock_guard lock(mutex_);
    const auto it = definitions_.find(name);
    if (it == definitions_.end() || hidden_.count(name)) return nullptr;
    return std::make_unique<Filter>(it->second, yieldNothing_.count(name) > 0);
}

bool FilterRegistry::contains(const QString& name) const {
    std::lock_guard lock(mutex_);
    return definitions_.count(name) > 0 && !hidden_.count(name);
}

// Comes out in the map's key order and includes hidden names, unlike contains.
std::vector<QString> FilterRegistry::names() const {
    std::lock_guard lock(mutex_);
    std::vector<QString> out;
    for (const auto& [name, d] : definitions_)
        out.push_back(name);
    return out;
}

void FilterRegistry::registerFilter(FilterDefinition definition) {
    std::lock_guard lock(mutex_);
    // Copied first, because the move on the next line can happen before the map key is read.
    const QString name = definition.name;
    definitions_[name] = std::make_shared<const FilterDefinition>(std::move(definition));
}

void FilterRegistry::hideFilter(const QString& name) {
    std::lock_guard lock(mutex_);
    hidden_.insert(name);
}

void FilterRegistry::makeFilterYieldNothing(const QString& name) {
    std::lock_guard lock(mutex_);
    yieldNothing_.insert(name);
}

void FilterRegistry::resetTestHooks() {
    std::lock_guard lock(mutex_);
    hidden_.clear();
    yieldNothing_.clear();
}

std::optional<Image> applyFilter(const QString& name,
                                 std::initializer_list<std::pair<QString, FilterValue>> inputs) {
    const std::unique_ptr<Filter> filter = FilterRegistry::shared().createFilter(name);
    if (!filter) return std::nullopt;
    // A key given twice keeps its last value; inputs not listed stay at their defaults.
    for (const auto& [key, value] : inputs)
        filter->setValue(key, value);
    return filter->outputImage();
}

} // namespace cutova
