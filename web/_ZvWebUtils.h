#pragma once
// Web helpers shared by the suite's programs.
#include <QString>

// The text of member AKey of the JSON object AJsonText: a string with its
// escapes resolved, a number as written; empty for an empty or invalid text,
// an absent member, or a value of another kind. The first of duplicate
// members counts. Raises EZvError when the text is JSON but not an object.
QString GetJsonStringValue(const QString &AJsonText, const QString &AKey);
