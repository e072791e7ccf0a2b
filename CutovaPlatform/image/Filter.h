// Named image filters: FilterRegistry maps a filter name (the names the renderers use, such as
// "CIMultiplyBlendMode") to a definition with its published input defaults and its recipe, and
// hands out a fresh Filter per use, so no value carries over between uses or threads. A filter
// whose inputs do not make a picture yields no image. The registry is filled once; later lookups
// from any thread. Test hooks hide a name or make a filter yield nothing.
#pragma once

#include "image/Image.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace cutova {

// One input: an image, a number, a vector (points, rectangles, colour vectors), a colour, a data
// blob (cube tables) or nothing.
using FilterValue = std::variant<std::monostate, Image, double, std::vector<double>, ColorRGBA, QByteArray>;

// The common input keys.
namespace FilterKey {
inline const QString image = QStringLiteral("inputImage");
inline const QString backgroundImage = QStringLiteral("inputBackgroundImage");
inline const QString targetImage = QStringLiteral("inputTargetImage");
inline const QString maskImage = QStringLiteral("inputMaskImage");
inline const QString time = QStringLiteral("inputTime");
inline const QString radius = QStringLiteral("inputRadius");
} // namespace FilterKey

class Filter;
struct FilterDefinition {
    QString name;
    // Every input with a published default, in one table per filter.
    std::vector<std::pair<QString, FilterValue>> defaults;
    // The recipe of the current inputs; none when they make no picture.
    std::function<std::optional<Image>(const Filter&)> output;
};

class Filter {
  public:
    explicit Filter(std::shared_ptr<const FilterDefinition> definition, bool yieldsNothing = false);

    const QString& name() const { return definition_->name; }
    void setValue(const QString& key, FilterValue value) { values_[key] = std::move(value); }
    // Back to the published defaults (a new filter starts there).
    void setDefaults();

    const FilterValue& value(const QString& key) const;
    // Typed reads: none when the input is unset or of another kind.
    std::optional<Image> image(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    std::vector<double> vector(const QString& key) const; // empty when not a vector

    std::optional<Image> outputImage() const;

  private:
    std::shared_ptr<const FilterDefinition> definition_;
    std::map<QString, FilterValue> values_;
    bool yieldsNothing_;
};

class FilterRegistry {
  public:
    // The process-wide registry with every built-in filter.
    static FilterRegistry& shared();
    // An empty registry; registerBuiltins fills it.
    FilterRegistry() = default;

    // A fresh filter at its defaults; null for an unknown or hidden name.
    std::unique_ptr<Filter> createFilter(const QString& name) const;
    bool contains(const QString& name) const;
    std::vector<QString> names() const;
    void registerFilter(FilterDefinition definition);
    void registerBuiltins();

    // Test hooks: createFilter returns null for a hidden name; a filter made to yield nothing
    // returns no output image whatever its inputs. resetTestHooks undoes both.
    void hideFilter(const QString& name);
    void makeFilterYieldNothing(const QString& name);
    void resetTestHooks();

  private:
    mutable std::mutex mutex_;
    std::map<QString, std::shared_ptr<const FilterDefinition>> definitions_;
    std::set<QString> hidden_;
    std::set<QString> yieldNothing_;
};

// Convenience for renderers: the named filter with `inputs` set, run; none when the filter is
// missing or yields nothing.
std::optional<Image> applyFilter(const QString& name,
                                 std::initializer_list<std::pair<QString, FilterValue>> inputs);

} // namespace cutova
