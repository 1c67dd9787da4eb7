#pragma once

// The dictionary translator of the forms: walks a widget tree and puts every Hint (tool tip),
// Caption (window title, label, button, group, tab and action texts) and Items (combo box,
// list and header entries) through a platform::Dictionary, looked up by the English text.

#include <QString>
#include <string_view>

#include "platform/dictionary.h"

class QObject;
class QWidget;

namespace platform {

class WidgetTranslator {
  public:
    explicit WidgetTranslator(const Dictionary* dictionary = nullptr) : dictionary_(dictionary) {}

    void setDictionary(const Dictionary* dictionary) { dictionary_ = dictionary; }
    const Dictionary* dictionary() const { return dictionary_; }

    // Translates root, every widget below it and their actions. The English originals are
    // kept on the objects, so a later call after a change of language starts from English
    // again; a text that code changed in between is taken as the new original.
    void translate(QWidget* root) const;

    // One text in the language in effect (the text itself without a dictionary).
    QString tr(std::string_view english) const;
    QString tr(const QString& english) const;

    // Texts that arrive translated from elsewhere (module names, language names) are left
    // alone; the object's children are still walked.
    static void SetTranslatable(QObject* object, bool translatable);

  private:
    const Dictionary* dictionary_;
};

}  // namespace platform
