/*
 * Pins the catalogue of transition kinds and the coding of a single transition. The first test
 * checks that kinds have distinct raw values, names and icons and that the four categories hold
 * the expected numbers of them. The second separates two concerns: clamping a duration is an
 * explicit call, while construction and decoding keep whatever value they are given.
 */
#include "model/Transition.h"
#include "ModelTestSupport.h"

#include <set>

using namespace cutova;
using namespace cutova::testing;

TEST(TransitionCatalogue, KindsAndCategories) {
    const auto kinds = allCases<TransitionType>();
    ASSERT_EQ(kinds.size(), 25u);
    EXPECT_EQ(kinds.front().value, TransitionType::crossDissolve);
    EXPECT_EQ(kinds.back().value, TransitionType::bars);
    ASSERT_EQ(allCases<TransitionCategory>().size(), 4u);

    // A set drops duplicates, so a final size of 25 proves that no two kinds share a raw value,
    // which would make decoding ambiguous.
    std::set<QString> raws;
    for (const auto& k : kinds) {
        raws.insert(QString::fromUtf8(k.raw));
        EXPECT_FALSE(displayName(k.value).isEmpty());
        EXPECT_FALSE(iconName(k.value).isEmpty());
    }
    EXPECT_EQ(raws.size(), 25u);

    struct Count {
        TransitionCategory category;
        size_t kinds;
    };
    // The counts add up to the full catalogue, 3 + 8 + 6 + 8 = 25, so a kind that is added or
    // moved to another category shows up here.
    for (const auto& c : {Count{TransitionCategory::dissolve, 3}, Count{TransitionCategory::slide, 8},
                          Count{TransitionCategory::wipe, 6}, Count{TransitionCategory::stylized, 8}})
        EXPECT_EQ(transitionTypes(c.category).size(), c.kinds) << rawValue(c.category).toStdString();
    EXPECT_EQ(transitionTypes(TransitionCategory::slide),
              (std::vector<TransitionType>{TransitionType::slideLeft, TransitionType::slideRight,
                                           TransitionType::slideUp, TransitionType::slideDown,
                                           TransitionType::slideOverLeft, TransitionType::slideOverRight,
                                           TransitionType::slideOverUp, TransitionType::slideOverDown}));

    EXPECT_EQ(category(TransitionType::clockWipe), TransitionCategory::wipe);
    EXPECT_EQ(category(TransitionType::zoom), TransitionCategory::stylized);
    EXPECT_EQ(displayName(TransitionType::fadeToBlack), QStringLiteral("Fade to Black"));
    EXPECT_EQ(iconName(TransitionType::pageCurl), QStringLiteral("book.pages"));
    EXPECT_EQ(iconName(TransitionType::slideOverDown), QStringLiteral("rectangle.bottomthird.inset.filled"));
    // Raw values, not display names, are what gets parsed. The two may differ from the enumerator
    // as well: the category slide has the raw value Slides.
    EXPECT_EQ(enumFromRaw<TransitionType>(u"Cross Dissolve"), std::nullopt);
    EXPECT_EQ(enumFromRaw<TransitionType>(u"crossDissolve"), TransitionType::crossDissolve);
    EXPECT_EQ(enumFromRaw<TransitionCategory>(u"Slides"), TransitionCategory::slide);
}

TEST(Transition, DurationsAndCoding) {
    EXPECT_EQ(Transition::defaultDuration, 0.5);
    EXPECT_EQ(Transition::minimumDuration, 0.1);
    // The allowed range is 0.1 to 3.0, so 5 becomes 3.0, 0 becomes 0.1 and 1.2 passes through.
    EXPECT_EQ(Transition::clampedDuration(5), 3.0);
    EXPECT_EQ(Transition::clampedDuration(0), 0.1);
    EXPECT_EQ(Transition::clampedDuration(1.2), 1.2);
    // NaN compares false with every number, so the result depends on how the clamp orders its
    // comparisons. It must come out as the maximum and never leak through as NaN.
    EXPECT_EQ(Transition::clampedDuration(std::nan("")), 3.0);

    const Transition t(TransitionType::ripple, 17);
    EXPECT_EQ(t.duration, 17); // created unclamped
    EXPECT_NE(Transition(TransitionType::ripple, 17).id, t.id);
    EXPECT_EQ(writtenKeys(encodeJson(t).value()), keyList({"id", "type", "duration"}));
    expectStableCoding(t);

    // All three keys are required. A null duration is valueNotFound, which is distinct from the
    // keyNotFound of a missing key and the typeMismatch of a string.
    expectDecodeRules<Transition>({
        {"long duration kept", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","type":"bars","duration":5})", true},
        {"id missing", R"({"type":"bars","duration":5})", false, CodingErrorKind::keyNotFound, "id"},
        {"duration null", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","type":"bars","duration":null})", false,
         CodingErrorKind::valueNotFound, "duration"},
        {"duration wrong type", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","type":"bars","duration":"5"})",
         false, CodingErrorKind::typeMismatch, "duration"},
        {"type unknown", R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","type":"Bars","duration":5})", false,
         CodingErrorKind::dataCorrupted, "type"},
    });
    // A stored duration above the 3.0 maximum is read back as 5, so code that needs the limit has
    // to call clampedDuration itself.
    EXPECT_EQ(decodeJson<Transition>(R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","type":"bars","duration":5})")
                  ->duration,
              5);
}
