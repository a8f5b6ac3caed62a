/*
 * Checks the two text forms of errors: display gives the bare message and debug wraps it as
 * Type("...") with inner quotes escaped; an AppError built from a RepositoryError or EngineError
 * adds a category prefix to display, nests the inner debug form, and formats through fmt as its
 * display text.
 */
#include "sf/base/errors.hpp"

#include <gtest/gtest.h>

using namespace sf::base;

TEST(Errors, DisplayAndDebugForms) {
    const RepositoryError repo("disk full");
    const EngineError engine("no view for tab #3");
    EXPECT_EQ(repo.display(), "disk full");
    EXPECT_EQ(engine.display(), "no view for tab #3");
    EXPECT_EQ(repo.debug(), "RepositoryError(\"disk full\")");
    EXPECT_EQ(EngineError("say \"hi\"").debug(), "EngineError(\"say \\\"hi\\\"\")");

    const AppError storage = repo;
    const AppError web = engine;
    EXPECT_EQ(storage.display(), "storage: disk full");
    EXPECT_EQ(web.display(), "web engine: no view for tab #3");
    EXPECT_TRUE(storage.is_storage());
    EXPECT_TRUE(web.is_engine());
    EXPECT_EQ(storage.debug(), "Storage(RepositoryError(\"disk full\"))");
    EXPECT_EQ(fmt::format("{}", web), "web engine: no view for tab #3");
}
