// What every room of the dialog shares: the view as they reach it (none for a controller without a window),
// the pointer's cursor, the status line's note, and the controller's side they ask for.
#pragma once
#include <string>
#include <utility>

#include "dialog/control_table.h"
#include "dialog/dialog_view.h"
#include "settings/settings.h"

class DialogOutput {
public:
    DialogView* view() const { return view_; }
    void attach(DialogView* view) { view_ = view; }

    void repaint(int id)
    {
        if (view_ != nullptr)
            view_->repaintControl(id);
    }

    void setCursor(CursorKind cursor)
    {
        // The arrow is set only when it changes; the others on every request.
        if (cursor == CursorKind::Arrow && cursor_ == CursorKind::Arrow)
            return;
        cursor_ = cursor;
        if (view_ != nullptr)
            view_->setCursor(cursor);
    }

    // A file command that failed says so on the status line, in place of the settings' name, until the
    // next command.
    void noteOnStatusLine(std::string note)
    {
        statusNote_ = std::move(note);
        repaint(kIdStatusLine);
    }
    const std::string& statusNote() const { return statusNote_; }
    // Clears the note; true when there was one.
    bool clearStatusNote()
    {
        if (statusNote_.empty())
            return false;
        statusNote_.clear();
        return true;
    }

private:
    DialogView* view_ = nullptr;
    CursorKind cursor_ = CursorKind::Arrow;
    std::string statusNote_;  // what the status line shows instead of the settings' name, or empty
};

// The controller's side that the other rooms ask for: the Settings the controls stand for, the transfer
// between them, and a render of the preview from what the controls show.
class DialogControls {
public:
    virtual Settings& settings() = 0;
    virtual void readControlsIntoSettings() = 0;
    virtual void writeSettingsToControls() = 0;
    virtual void renderPreview() = 0;

protected:
    ~DialogControls() = default;
};
