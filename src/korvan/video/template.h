#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvan/components/object_list.h"
#include "korvan/video/frame.h"
#include "platform/export.h"

namespace korvan {

class TkvsTemplateList;
class TkvsVideoSystem;

inline constexpr const char* kDefaultTemplateName = "DefaultTemplate";

// A screen template: frames laid out in the host's control.
class KV_EXPORT TkvsTemplate {
  public:
    explicit TkvsTemplate(std::string Name = {}, TkvsTemplateList* TemplateList = nullptr);
    ~TkvsTemplate();
    TkvsTemplate(const TkvsTemplate&) = delete;
    TkvsTemplate& operator=(const TkvsTemplate&) = delete;

    bool Shown() const { return shown_; }
    // -1: no separate monitor; otherwise what a double-click reports (0x604) once.
    int MonitorIndex = -1;
    std::string Name;
    TkvsFrameList Frames;
    // The layout area in pixels of the host control.
    int AreaHeight = 0;
    int AreaLeft = 0;
    int AreaWidth = 0;
    int AreaTop = 0;
    TkvsTemplateList* TemplateList;

    TkvsHostControl* HostControl() const { return host_; }
    TkvsVideoSystem* VideoSystem() const;

    void SetHostControl(TkvsHostControl* Control) { host_ = Control; }
    // Nothing without a host control; otherwise lays out, shows the frames, activates frame 0
    // and restores the cameras from templates.ini.
    void Show();
    // Nothing unless shown; otherwise writes templates.ini and hides the frames.
    void Hide(bool HideOverlay);
    void Resize();
    void Move();
    TkvsFrame* GetActiveFrame() const { return Frames.GetActiveFrame(); }
    void ReadIniFile();
    // Stores the frames' cameras; false when templates.ini refuses them (logged with the
    // reason, code 248).
    bool WriteIniFile() const;
    // Whether a camera stored for one of its frames needs the Ewclid overlay.
    bool TemplateNeedOverlay() const;
    void SetTemplateParams();

  private:
    bool shown_ = false;
    TkvsHostControl* host_ = nullptr;
};

// The templates of templates.xml after the built-in default template (item 0).
class KV_EXPORT TkvsTemplateList : public TObjectList<TkvsTemplate> {
  public:
    // Loads the list (Refresh).
    explicit TkvsTemplateList(TkvsVideoSystem& VideoSystem);

    TkvsVideoSystem* VideoSystem;

    void CreateDefaultTemplate();
    // The last shown template, or nullptr.
    TkvsTemplate* GetActiveTemplate() const;
    // The last template of exactly that name, or nullptr.
    TkvsTemplate* GetTemplateBy(std::string_view Name) const;
    // 0 when loaded, 245 when templates.xml is missing, 246 when it cannot be read or holds a
    // template without a name, a frame size that is no percentage (0..100), or a reference to
    // character 0 (the list then stays as it was; both are logged).
    int Refresh();
};

// templates.xml and templates.ini live in the system's data folder.
KV_EXPORT std::filesystem::path TemplatesXmlFile();
KV_EXPORT std::filesystem::path TemplatesIniFile();
// A template name as an INI section name: the name itself, as templates.ini always held it,
// but for what a section name cannot hold (control characters, "]", blanks at either end) and
// a "%" followed by two hexadecimal digits, which are written as "%" and two hexadecimal
// digits. Names that differ only in case share a section, as section names are compared without
// case; other names never do. A template whose section is missing reads the one of its name as
// it stands, as files written before names were escaped hold it, unless that section is another
// template's own.
KV_EXPORT std::string TemplateIniSection(std::string_view Name);

}  // namespace korvan
