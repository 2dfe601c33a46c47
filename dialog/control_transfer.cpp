// The transfer between the controls and Settings, typing in a number field and choosing a list item.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "dialog/control_fields.h"
#include "dialog/dialog_controller.h"

namespace {

// Moves values both ways between the controls and Settings and reacts to edits of number fields
// and lists. A bar and its number field are partners: with a view attached, the field's text is
// the source when the controls are read, and the bar is kept in step with it. Text passes through
// a parser, then a clamp to the bar's limits. Typing changes only the bar and starts a timer; when
// that fires, or a list item is chosen, a snapshot is taken, the timer stopped and the preview
// rendered.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A parsed number clamped to a range and truncated toward zero.
std::int32_t clampedValue(double number, std::int32_t lo, std::int32_t hi)
{
    // The clamp comes before the cast, since casting an infinite or too large double to an integer
    // is undefined.
    return static_cast<std::int32_t>(std::clamp(number, static_cast<double>(lo), static_cast<double>(hi)));
}

// The power of ten of the first non-zero digit of an unsigned decimal number with an optional exponent.
std::int64_t decimalPosition(std::string_view number)
{
    // Counts down over the zeros behind the point, or up over the whole digits after the first:
    // 0.00123 goes 0, -1, -2 and ends at -3, while 120e5 reaches 2 and its exponent makes that 7.
    std::int64_t position = 0;
    bool seen = false, inFraction = false;
    std::size_t i = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.') {
            inFraction = true;
            continue;
        }
        if (!seen && c != '0') {
            seen = true;
            position = inFraction ? position - 1 : 0;
        } else if (seen && !inFraction) {
            ++position;
        } else if (!seen && inFraction) {
            --position;
        }
    }
    std::int64_t exponent = 0;
    bool negative = false;
    if (i < number.size()) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-'))
            negative = number[i++] == '-';
        // The cap keeps a long run of exponent digits from overflowing the 64-bit value.
        for (; i < number.size(); ++i)
            exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    return position + (negative ? -exponent : exponent);
}

}  // namespace

// Reads the number at the start of the text, after blanks, and ignores what follows it: "12 px"
// gives 12. Text without a leading number, such as "-" or an empty field, gives 0.
double parseLeadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t mantissa = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    std::size_t digits = i - mantissa;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        digits += i - fraction;
    }
    if (digits == 0)
        return 0.0;
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        // An 'e' counts only with a digit behind it, so "5e" and "5e+" are both read as 5.
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j]))
                ++j;
            end = j;
        }
    }
    // from_chars takes no '+' and never depends on the process's locale, which the toolkit may have set.
    const std::size_t first = text[start] == '+' ? start + 1 : start;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data() + first, text.data() + end, value);
    if (ec == std::errc::result_out_of_range) {
        // Beyond what a double holds: infinite when its leading digit stands at 10^0 or above, else 0.
        if (decimalPosition(text.substr(mantissa, end - mantissa)) < 0)
            return 0.0;
        // 1e400 stands at position 400 and becomes infinite, which clampedValue then brings to the
        // limit on that side.
        const double inf = std::numeric_limits<double>::infinity();
        return text[start] == '-' ? -inf : inf;
    }
    return value;
}

std::string formatGeneral(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void DialogController::setFieldTextAsProgram(int id, std::int32_t value)
{
    // A program-made change never arms the delayed render and stops one that is armed.
    if (output_.view() != nullptr) {
        output_.view()->stopTimer();
        output_.view()->setFieldText(id, formatGeneral(value));
    }
}

// Without a view, a bar's own value takes the same path through text and clamp. Text within the
// limits is left as typed: "7.9" stores 7 and the field keeps "7.9".
void DialogController::readControlsIntoSettings()
{
    Settings& s = settings();
    for (const int id : transferOrder()) {
        const ControlDescriptor& d = describeControl(id);
        ControlState& c = control(id);
        if (d.kind == ControlKind::DropDownList) {
            s.*controlField(id) = c.value;
            continue;
        }
        const DialogView* view = output_.view();
        const std::string text = view != nullptr ? view->fieldText(d.partner) : formatGeneral(c.value);
        const double number = parseLeadingNumber(text);
        const std::int32_t value = clampedValue(number, c.minimum, c.maximum);
        // With limits 0 to 100, a typed 250 is stored as 100 and the field rewritten to match. The
        // test takes the number before truncation, so 100.5 is rewritten too.
        if (number < c.minimum || number > c.maximum) {
            setFieldTextAsProgram(d.partner, value);
            // The thumb follows the rewritten field, so it never stands outside its track.
            if (c.value != value) {
                c.value = value;
                output_.repaint(id);
            }
        }
        s.*controlField(id) = value;
    }
}

// Values go out as they stand, without a clamp; the next readControlsIntoSettings corrects a bar's
// value that lies outside its limits.
void DialogController::writeSettingsToControls()
{
    const Settings& s = settings();
    for (const int id : transferOrder()) {
        const ControlDescriptor& d = describeControl(id);
        ControlState& c = control(id);
        c.value = s.*controlField(id);
        if (d.kind == ControlKind::DropDownList) {
            // List values count from 1, the view's items from 0.
            if (output_.view() != nullptr)
                output_.view()->selectListItem(id, c.value - 1);
            continue;
        }
        output_.repaint(id);
        setFieldTextAsProgram(d.partner, c.value);
    }
}

// The field is not rewritten here, so a half-typed number is left alone; correcting it waits until
// the controls are read.
void DialogController::fieldEdited(int id, std::string_view text)
{
    if (state_.dialogResult != DialogResult::Open || controlKind(id) != ControlKind::NumberField)
        return;
    const int barId = describeControl(id).partner;
    ControlState& bar = control(barId);
    bar.value = clampedValue(parseLeadingNumber(text), bar.minimum, bar.maximum);
    output_.repaint(barId);
    if (output_.view() != nullptr)
        output_.view()->startTimer(kDelayedRenderMilliseconds);
}

void DialogController::timerFired()
{
    if (state_.dialogResult != DialogResult::Open)
        return;
    takeSnapshotOf(SnapshotKind::InMemory);
    if (output_.view() != nullptr)
        output_.view()->stopTimer();
    renderPreview();
}

void DialogController::listChosen(int id, int index)
{
    if (state_.dialogResult != DialogResult::Open || controlKind(id) != ControlKind::DropDownList ||
        !control(id).enabled)
        return;
    const auto items = listItems(id);
    if (index < 0 || index >= static_cast<int>(items.size()))
        return;
    // Must precede the snapshot, which first copies the list's value into Settings.
    control(id).value = index + 1;
    takeSnapshotOf(SnapshotKind::InMemory);
    if (output_.view() != nullptr)
        output_.view()->stopTimer();
    renderPreview();
}
