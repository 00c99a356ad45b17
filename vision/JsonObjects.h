#pragma once
// What the settings files and the recipes share in reading their JSON (inside the engine layer
// only): one object read whole, every member name at every depth once, and the settings
// member checked the same way in both.

#include "vision/Recipe.h"
#include "vision/Settings.h"

#include <QJsonObject>
#include <QJsonValue>

#include <string>

namespace jsonobjects {

/** Parses text as one JSON object with no member name given twice in any object of it. False
 *  with the message ("not a WHAT: ...", "duplicate key \"size\"") otherwise. */
bool ParseObject(const std::string& text, const char* what, QJsonObject& object, std::string& error);

/** The kind of a value in words, for messages: "a string", "a list", ... */
std::string TypeName(const QJsonValue& value);

/** The settings of an object of settings (the settings file's members): every member a known
 *  setting at an allowed value; the ones left out take their defaults. */
bool SettingsFromObject(const QJsonObject& object, Settings& settings, std::string& error);

/** True when the object is a recipe rather than a settings file: it has one of the recipe's
 *  keys ("size", "settings", "commands"). */
bool IsRecipe(const QJsonObject& object);

/** A recipe from an object IsRecipe holds true of (or an empty one). */
bool RecipeFromObject(const QJsonObject& object, recipe::Recipe& recipe, std::string& error);

}  // namespace jsonobjects
