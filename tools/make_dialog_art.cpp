// Draws the dialog's pixel art (background, tracks, thumb, logo, button icons, well frame, memory
// dots, hand cursors, About pictures, quick-reference panel) and writes it as PNG files.
// Usage: make_dialog_art OUTPUT_FOLDER [PREVIEW.png]   or   make_dialog_art --check FOLDER
#include <QColor>
#include <QConicalGradient>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dialog/control_table.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The controls come from the dialog's own table, so the wells sit under them wherever they move.

QRect rectOf(const ControlDescriptor& d)
{
    // QRect counts its last pixel as inside, so right() of the result is left + width - 1. Code
    // that needs the edge just past a control has to add 1, as the label text in drawPreviewSheet
    // does.
    return QRect(d.rect.left, d.rect.top, d.rect.width(), d.rect.height());
}

// ---------------------------------------------------------------------------------------------
// Shared drawing helpers.

QImage canvas(int width, int height, QColor fill = Qt::transparent)
{
    // The pixels of a new QImage are not initialised, so the fill is needed even for a transparent
    // picture. The premultiplied format is one that QPainter can blend on directly.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Turns on smoothing once for each painter opened through it. Pictures that need hard pixel edges,
// such as the tracks and the well frame, switch Antialiasing off again after constructing it.
struct Painter : QPainter {
    explicit Painter(QImage* image) : QPainter(image)
    {
        setRenderHint(QPainter::Antialiasing);
        setRenderHint(QPainter::TextAntialiasing);
        setRenderHint(QPainter::SmoothPixmapTransform);
    }
};

// The painted font of the dialog: "Arial" at 11 pixels.
QFont paintedFont(int pixelSize = 11, bool bold = false)
{
    // The size is set in pixels, not points, so the text takes the same room in the pictures
    // whatever resolution the screen reports.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// Draws a path's outline with the current pen and never fills it, whatever brush is set.
void outline(QPainter& p, const QPainterPath& path)
{
    // The caller's brush comes back on restore, so only the path is added to the picture and the
    // painter's state stays as it was. The pen has to be set before the call.
    p.save();
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

// Moves each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b. A channel
// going from 0.2 to 0.6 at t = 0.25 becomes 0.3. t is not clamped, so callers keep it between 0
// and 1.
QColor mix(QColor a, QColor b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The two heights are painter coordinates, not fractions of a shape, so callers pass the top and
// bottom of what they fill. Beyond them the end colours simply continue.
QLinearGradient vertical(double top, double bottom, QColor a, QColor b)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// A well pressed into the panel: its outer edge is darker above and left, lighter below and
// right, and a faint shadow falls inside along the top and left.
void sunkenShape(QPainter& p, const QPainterPath& shape, const QBrush& fill, double depth = 1.0)
{
    // The order makes the rim: a light copy shifted down and right, a dark one shifted up and
    // left, then a half-light one that leaves the dark showing only at the top and left. An opaque
    // fill then hides their middles, so just slivers about depth wide remain around the shape.
    p.save();
    p.setPen(Qt::NoPen);
    p.fillPath(shape.translated(depth, depth), QColor(255, 255, 255, 235));
    p.fillPath(shape.translated(-depth, -depth), QColor(92, 98, 108, 200));
    p.fillPath(shape.translated(depth, 0).united(shape.translated(0, depth)), QColor(255, 255, 255, 120));
    p.fillPath(shape, fill);
    p.setClipPath(shape);
    // The shape minus itself moved by one pixel leaves a strip along the top and left. The next
    // line does the same with two pixels, so the outermost pixel is darkened twice and the one
    // inside it once, which makes the shadow fade inwards.
    p.fillPath(shape.subtracted(shape.translated(1.0, 1.0)), QColor(40, 46, 56, 70));
    p.fillPath(shape.subtracted(shape.translated(2.0, 2.0)), QColor(40, 46, 56, 28));
    p.restore();
}

// The margin grows the well beyond the control on each side, so that its edge still shows when the
// control covers its own rectangle: a control of 100 x 20 with margin 1 gets a well of 102 x 22. A
// radius of 0 gives square corners.
void sunkenRect(QPainter& p, QRect r, const QBrush& fill, int margin, double depth = 1.0, double radius = 0)
{
    QPainterPath path;
    QRectF f = QRectF(r).adjusted(-margin, -margin, margin, margin);
    if (radius > 0)
        path.addRoundedRect(f, radius, radius);
    else
        path.addRect(f);
    sunkenShape(p, path, fill, depth);
}

// A smooth curve through the given points (Catmull-Rom turned into cubic pieces).
QPainterPath smoothCurve(const std::vector<QPointF>& points)
{
    // At least one point is required, because the path starts at the first. A single point gives a
    // path without any curve.
    QPainterPath path(points.front());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        // The end points stand in for their missing neighbours. For (0,0), (6,0), (12,6) the first
        // piece gets the control points (1,0) and (4,-1), the second starts with (8,1); both lie
        // (2,1) away from (6,0) on opposite sides, so the curve passes the middle point without a
        // kink.
        QPointF p0 = points[i == 0 ? 0 : i - 1];
        QPointF p1 = points[i];
        QPointF p2 = points[i + 1];
        QPointF p3 = points[std::min(i + 2, points.size() - 1)];
        path.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
    }
    return path;
}

// Turns a line into an area that can be filled and outlined, with half the width on either side of
// it. simplified() merges overlapping parts; without it the outline of crossing strokes, like
// those of the plus icon, would also run through their middle.
QPainterPath strokeOf(const QPainterPath& path, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

// Adds a soft shadow below and right of what the image holds, so icons lift off their button.
QImage withShadow(const QImage& art, int dx = 1, int dy = 1, int alpha = 90)
{
    // Works in three passes: copy the alpha of the picture shifted by dx and dy, blur it, and
    // paint the original over the result. Shadow that would fall beyond the picture's edge is cut
    // off, so the size does not change.
    const int w = art.width(), h = art.height();
    std::vector<float> a(static_cast<std::size_t>(w) * h, 0.f), blurred(a.size(), 0.f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Reading from the shifted-back position moves the shadow down and right for positive
            // offsets. Sources outside the picture leave the value at 0.
            int sx = x - dx, sy = y - dy;
            if (sx >= 0 && sy >= 0 && sx < w && sy < h)
                a[static_cast<std::size_t>(y) * w + x] = qAlpha(art.pixel(sx, sy)) / 255.f;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0, weight = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    int sx = x + i, sy = y + j;
                    // The weights are 4 in the centre, 2 beside it and 1 at the corners, 16
                    // together. A single opaque pixel therefore becomes 0.25 at its own place,
                    // which at alpha 90 is 22.5 and rounds to 23, and 11 on each side of it.
                    float k = (i == 0 && j == 0) ? 4.f : (i == 0 || j == 0) ? 2.f : 1.f;
                    // Neighbours outside the picture count in the weight but add nothing to the
                    // sum, so the divisor stays 16 and the shadow thins out towards the border.
                    weight += k;
                    if (sx >= 0 && sy >= 0 && sx < w && sy < h)
                        sum += k * a[static_cast<std::size_t>(sy) * w + sx];
                }
            blurred[static_cast<std::size_t>(y) * w + x] = sum / weight;
        }
    QImage out = canvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = static_cast<int>(std::lround(blurred[static_cast<std::size_t>(y) * w + x] * alpha));
            out.setPixelColor(x, y, QColor(20, 24, 32, std::clamp(s, 0, 255)));
        }
    // Drawn last, so the shadow only shows where the art is transparent or partly so.
    Painter p(&out);
    p.drawImage(0, 0, art);
    return out;
}

// Reduces a picture to at most 256 colours: the most frequent colours are chosen first, each one
// kept only when it is far enough from those already chosen, with the distance relaxed step by
// step until the palette is full; every pixel then takes its nearest palette colour.
QImage toPalette(const QImage& picture)
{
    // Dropping alpha first means that only red, green and blue take part in counting and in the
    // distances.
    QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            ++counts[rgb.pixel(x, y) | 0xFF000000u];
    std::vector<std::pair<int, QRgb>> byCount;
    for (auto [colour, count] : counts)
        byCount.push_back({count, colour});
    // Equal counts are ordered by colour value, so the palette does not depend on how the sort
    // happens to leave ties.
    std::sort(byCount.begin(), byCount.end(),
              [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    // Squared distance in RGB, without the root. The thresholds below are squares for the same
    // reason: 400 stands for 20 steps apart, 144 for 12, 49 for 7.
    auto distance = [](QRgb a, QRgb b) {
        int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
        return dr * dr + dg * dg + db * db;
    };
    QList<QRgb> palette;
    // Each pass walks the whole list again with a smaller minimum distance. The last one, 0,
    // accepts each colour not yet chosen, so a picture of up to 256 colours keeps them exactly.
    // Once the palette is full, the remaining passes stop at their first entry.
    for (int threshold : {400, 144, 49, 16, 4, 1, 0}) {
        for (auto& entry : byCount) {
            if (palette.size() >= 256)
                break;
            bool far = std::all_of(palette.begin(), palette.end(),
                                   [&](QRgb c) { return distance(c, entry.second) > threshold; });
            if (far && !palette.contains(entry.second))
                palette.push_back(entry.second);
        }
    }
    QImage indexed(rgb.size(), QImage::Format_Indexed8);
    indexed.setColorTable(palette);
    // Remembers the answer for each colour, so the search through the palette runs once per
    // distinct colour and not once per pixel.
    std::map<QRgb, int> nearest;
    for (int y = 0; y < rgb.height(); ++y) {
        uchar* row = indexed.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            QRgb c = rgb.pixel(x, y) | 0xFF000000u;
            auto found = nearest.find(c);
            if (found == nearest.end()) {
                // Only a strictly smaller distance replaces the best, so on a tie the colour
                // chosen earlier into the palette wins.
                int best = 0;
                for (int i = 1; i < palette.size(); ++i)
                    if (distance(palette[i], c) < distance(palette[best], c))
                        best = i;
                found = nearest.emplace(c, best).first;
            }
            // The index fits in one byte because the palette never grows beyond 256 entries.
            row[x] = static_cast<uchar>(found->second);
        }
    }
    return indexed;
}

// ---------------------------------------------------------------------------------------------
// Colours shared by several pictures.

const QColor kPanelTop(226, 228, 231);
// Ends the gradient of the whole dialog's background; the group panels lie on it with their own,
// lighter pair.
const QColor kPanelBottom(212, 215, 219);
const QColor kGroupTop(236, 238, 241);
const QColor kGroupBottom(224, 227, 231);
// Shared by the group captions, the first half of the wordmark and the headings and title of the
// reference panel, so a change here shows in several pictures.
const QColor kCaption(38, 62, 98);
const QColor kBlueLight(128, 176, 240);
const QColor kBlue(44, 100, 190);
const QColor kBlueDark(22, 52, 112);
const QColor kRufous(214, 110, 44);

// ---------------------------------------------------------------------------------------------
// The background.

// A raised group panel with a caption on an etched rule, the way group boxes are drawn.
void groupPanel(QPainter& p, QRectF box, const QString& caption)
{
    // Paints from back to front: a shadow 1.5 pixels lower, the body, a grey border and a white
    // line just inside it. The state is restored at the end, so the pens and the font set here do
    // not leak into the next panel.
    p.save();
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    p.fillPath(shape.translated(0, 1.5), QColor(60, 70, 84, 40));
    p.fillPath(shape, vertical(box.top(), box.bottom(), kGroupTop, kGroupBottom));
    p.setPen(QPen(QColor(150, 158, 170), 1.0));
    QPainterPath border;
    // An inset of half a pixel puts the centre of a one-pixel pen on pixel centres. On whole
    // coordinates the smoothing would spread the line over two pixels.
    border.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    outline(p, border);
    QPainterPath inner;
    inner.addRoundedRect(box.adjusted(1.5, 1.5, -1.0, -1.0), 5, 5);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.0));
    outline(p, inner);
    // A panel without a caption gets no rule either, since the rule starts 7 pixels after the
    // text.
    if (!caption.isEmpty()) {
        QFont font = paintedFont(11, true);
        p.setFont(font);
        QFontMetrics metrics(font);
        const int x = static_cast<int>(box.left()) + 10;
        const int top = static_cast<int>(box.top()) + 4;
        const int baseline = top + metrics.ascent();
        // The light copy goes first, one pixel down and right, and the dark text over it, which
        // makes the letters look engraved.
        p.setPen(QColor(255, 255, 255, 220));
        p.drawText(x + 1, baseline + 1, caption);
        p.setPen(kCaption);
        p.drawText(x, baseline, caption);
        const double ruleY = top + metrics.height() / 2.0 + 0.5;
        const double ruleLeft = x + metrics.horizontalAdvance(caption) + 7;
        const double ruleRight = box.right() - 10;
        // The rule loses its colour towards the right and ends 10 pixels before the panel's edge.
        // The white line one pixel below it, with the same fade, turns it into a groove.
        QLinearGradient fade(ruleLeft, 0, ruleRight, 0);
        fade.setColorAt(0, QColor(130, 140, 156, 200));
        fade.setColorAt(1, QColor(130, 140, 156, 0));
        p.setPen(QPen(QBrush(fade), 1.0));
        p.drawLine(QPointF(ruleLeft, ruleY), QPointF(ruleRight, ruleY));
        QLinearGradient fadeLight(ruleLeft, 0, ruleRight, 0);
        fadeLight.setColorAt(0, QColor(255, 255, 255, 230));
        fadeLight.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(QPen(QBrush(fadeLight), 1.0));
        p.drawLine(QPointF(ruleLeft, ruleY + 1), QPointF(ruleRight, ruleY + 1));
    }
    p.restore();
}

// The groove that holds the memory dots: a channel through the centres of the dot images.
QPainterPath dotGroove()
{
    // The curve joins the dots in the order in which the table lists them, so reordering the dots
    // there bends the groove. The table must hold at least one, because smoothCurve reads the
    // first point.
    std::vector<QPointF> centres;
    for (const ControlDescriptor& c : controlTable())
        if (c.kind == ControlKind::MemoryDot)
            centres.push_back(QPointF(c.rect.left + 4.0, c.rect.top + 6.0));
    // A width of 13 leaves 2.5 pixels of groove on either side of an 8-pixel dot.
    return strokeOf(smoothCurve(centres), 13.0);
}

QImage drawBackground()
{
    // Layers follow one another from back to front: panels, rule, groove, then the wells. Painting
    // the panels later would cover the wells.
    QImage image = canvas(kDialogWidth, kDialogHeight, kPanelTop);
    Painter p(&image);
    p.fillRect(image.rect(), vertical(0, kDialogHeight, kPanelTop, kPanelBottom));

    // These boxes are fixed numbers, unlike the wells, which follow the control table. When
    // controls move out of their group, the boxes have to be moved here by hand.
    groupPanel(p, QRectF(40, 5, 280, 207), QStringLiteral("Form"));
    groupPanel(p, QRectF(40, 215, 280, 237), QStringLiteral("Color"));
    groupPanel(p, QRectF(40, 461, 248, 149), QString());
    groupPanel(p, QRectF(321, 5, 564, 459), QString());

    // A faint etched rule between the preview's tools and the buttons that close the dialog.
    p.setPen(QPen(QColor(160, 166, 176), 1.0));
    p.drawLine(QPointF(463, 559.5), QPointF(876, 559.5));
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.0));
    p.drawLine(QPointF(463, 560.5), QPointF(876, 560.5));

    sunkenShape(p, dotGroove(), vertical(455, 610, QColor(200, 204, 210), QColor(214, 218, 223)), 1.0);

    // The switch names each kind it leaves without a well and has no default, so a compiler can
    // warn when a new kind of control is added and not handled here.
    for (const ControlDescriptor& c : controlTable()) {
        const QRect r = rectOf(c);
        switch (c.kind) {
        case ControlKind::ValueBar: sunkenRect(p, r, QColor(60, 60, 60), 1); break;
        case ControlKind::NumberField: sunkenRect(p, r, Qt::white, 1); break;
        case ControlKind::DropDownList: sunkenRect(p, r, Qt::white, 1, 1.0, 1.5); break;
        case ControlKind::IconButton:
        case ControlKind::PushButton: sunkenRect(p, r, QColor(196, 200, 207), 1, 1.0, 3.0); break;
        case ControlKind::Logo: sunkenRect(p, r, QColor(200, 204, 210), 1, 1.0, 4.0); break;
        case ControlKind::StatusLine:
            sunkenRect(p, r, vertical(r.top(), r.bottom(), QColor(242, 244, 247), QColor(250, 251, 252)), 0, 1.0, 3.0);
            break;
        case ControlKind::ThumbnailWell: sunkenRect(p, r, QColor(236, 238, 241), 1, 1.0); break;
        case ControlKind::PreviewArea:
            sunkenRect(p, r, Qt::white, 1, 1.0);
            sunkenRect(p, r.adjusted(-2, -2, 2, 2), Qt::NoBrush, 0, 1.0);
            break;
        case ControlKind::None:
        case ControlKind::Label:
        case ControlKind::MemoryDot: break;
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// Tracks and thumb.

QImage drawTrack(QColor light)
{
    // The size is repeated in pictures() for both tracks; the two must agree or --check rejects
    // the file.
    const int w = 135, h = 12;
    QImage image = canvas(w, h, Qt::black);
    const QColor dark(22, 24, 24);
    for (int x = 0; x < w; ++x) {
        // Dividing by w - 1 makes the last column reach exactly 1, the full light colour. The
        // power of 0.9 lifts the middle a little: halfway along, t = 0.5 becomes about 0.54.
        double t = x / double(w - 1);
        QColor c = mix(dark, light, std::pow(t, 0.9));
        for (int y = 0; y < h; ++y) {
            // The groove is a little darker along its top, where the edge shades it.
            double shade = y <= 2 ? 0.80 + 0.07 * y : (y >= h - 3 ? 1.03 : 1.0);
            QColor s =
                QColor::fromRgbF(std::min(1.f, float(c.redF() * shade)), std::min(1.f, float(c.greenF() * shade)),
                                 std::min(1.f, float(c.blueF() * shade)));
            image.setPixelColor(x, y, s);
        }
    }
    Painter p(&image);
    // With smoothing off, lines on whole coordinates fill exactly one row or column of pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(70, 74, 78));
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(QColor(250, 252, 250));
    // The light lines start at 1, so the dark edge keeps the bottom left and top right corner
    // pixels.
    p.drawLine(1, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 1, w - 1, h - 1);
    return image;
}

// The picture is written without alpha, so the corners outside the rounded body cannot be
// transparent; they are filled with a dark colour first.
QImage drawThumb()
{
    const int w = 12, h = 10;
    QImage image = canvas(w, h, kBlueDark);
    Painter p(&image);
    QPainterPath body;
    body.addRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 2.2, 2.2);
    p.fillRect(image.rect(), QColor(60, 70, 90));
    p.fillPath(body, vertical(0, h, kBlueLight, kBlue));
    p.setPen(QPen(kBlueDark, 1.0));
    outline(p, body);
    QRadialGradient shine(QPointF(4.0, 3.0), 4.5);
    shine.setColorAt(0, QColor(255, 255, 255, 210));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    // The clip stays on to the end, so the shine and the two grip lines cannot spill over the
    // rounded corners.
    p.setClipPath(body);
    p.fillRect(QRectF(1, 1, w - 2, h / 2.0), shine);
    p.setPen(QPen(QColor(20, 44, 96, 150), 1.0));
    p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 7.5));
    p.drawLine(QPointF(7.5, 3.5), QPointF(7.5, 7.5));
    return image;
}

// ---------------------------------------------------------------------------------------------
// The maker's logo: a rufous kestrel hovering over a prism, on a slate badge.

void paintLogo(QPainter& p, double size)
{
    // The drawing is laid out on a square of 32 units and scaled to the wanted size, pen widths
    // included: at size 21 one unit is about 0.66 pixels. The save and restore keep this scale
    // from reaching the caller.
    p.save();
    p.scale(size / 32.0, size / 32.0);
    QPainterPath badge;
    badge.addRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.fillPath(badge, vertical(1, 31, QColor(58, 82, 118), QColor(20, 32, 52)));
    p.setPen(QPen(QColor(255, 255, 255, 70), 1.0));
    // Intersecting the badge with itself moved down by one unit lowers only its top edge, so the
    // pale line runs just inside the badge there.
    outline(p, badge.intersected(badge.translated(0, 1)));
    // The prism: a glass triangle whose two faces catch the light differently.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 184, 228, 120));
    p.drawPolygon(QPolygonF({QPointF(16, 21), QPointF(25, 28.5), QPointF(7, 28.5)}));
    p.setBrush(QColor(226, 238, 255, 120));
    // Lies over the right part of the first triangle, from the shared tip to 17.4 on the base, so
    // that face is coated twice and looks brighter.
    p.drawPolygon(QPolygonF({QPointF(16, 21), QPointF(25, 28.5), QPointF(17.4, 28.5)}));
    // The kestrel hovering, seen from below: pointed wings bent at the wrist and a fanned tail.
    QPainterPath bird;
    // The outline goes from the head round the right wing, the tail and the left wing. The left
    // half mirrors the right about x = 16 (29.5 pairs with 2.5, 24 with 8), so a point changed on
    // one side needs its partner changed to 32 minus its x.
    bird.moveTo(16, 6.0);
    bird.cubicTo(17.4, 6.0, 17.8, 8.0, 17.6, 9.6);
    bird.cubicTo(20, 8.0, 22.5, 6.6, 24.0, 6.8);
    bird.cubicTo(26.0, 7.6, 28.0, 10.0, 29.5, 13.0);
    bird.cubicTo(26.5, 11.6, 24.0, 11.8, 22.5, 12.4);
    bird.cubicTo(20.5, 13.2, 18.6, 14.2, 17.6, 15.0);
    bird.lineTo(19.4, 21.5);
    bird.cubicTo(17.6, 22.4, 14.4, 22.4, 12.6, 21.5);
    bird.lineTo(14.4, 15.0);
    bird.cubicTo(13.4, 14.2, 11.5, 13.2, 9.5, 12.4);
    bird.cubicTo(8.0, 11.8, 5.5, 11.6, 2.5, 13.0);
    bird.cubicTo(4.0, 10.0, 6.0, 7.6, 8.0, 6.8);
    bird.cubicTo(9.5, 6.6, 12, 8.0, 14.4, 9.6);
    bird.cubicTo(14.2, 8.0, 14.6, 6.0, 16, 6.0);
    bird.closeSubpath();
    p.fillPath(bird, vertical(6, 22, QColor(244, 158, 72), QColor(196, 88, 32)));
    p.setPen(QPen(QColor(110, 46, 12, 170), 0.7));
    outline(p, bird);
    p.restore();
}

// Paints the logo anew at each size instead of shrinking one picture, so the small one for the
// About box is drawn from the same curves.
QImage drawLogo(int size)
{
    QImage image = canvas(size, size);
    Painter p(&image);
    paintLogo(p, size);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Button icons, 32 x 32 with transparency; drawn bold so they still read when scaled down.

QImage icon(const std::function<void(QPainter&)>& draw)
{
    // The inner block ends the painter before withShadow reads the pixels; the drawing has to be
    // finished by then.
    QImage art = canvas(32, 32);
    {
        Painter p(&art);
        draw(p);
    }
    return withShadow(art);
}

QPen roundPen(const QBrush& brush, double width)
{
    return QPen(brush, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Strokes a path with an outline a shade darker than its fill, so it holds against any button face.
void boldStroke(QPainter& p, const QPainterPath& path, double width, QColor top, QColor bottom, QColor edge)
{
    // The colours run over the height of the stroked shape, not of the line. The edge pen is
    // centred on the boundary and adds half a unit outside: a line from 6.5 to 25.5 with width 6.5
    // covers 2.75 to 29.25, which stays inside the 32 units of an icon.
    QPainterPath shape = strokeOf(path, width);
    QRectF box = shape.boundingRect();
    p.fillPath(shape, vertical(box.top(), box.bottom(), top, bottom));
    p.setPen(QPen(edge, 1.0));
    outline(p, shape);
}

const QColor kSlateTop(86, 108, 142), kSlateBottom(34, 50, 78), kSlateEdge(20, 30, 50);

QImage iconPlus()
{
    return icon([](QPainter& p) {
        QPainterPath path;
        // Two separate lines that cross; strokeOf merges them into one shape, so no edge is drawn
        // where they meet.
        path.moveTo(16, 6.5);
        path.lineTo(16, 25.5);
        path.moveTo(6.5, 16);
        path.lineTo(25.5, 16);
        boldStroke(p, path, 6.5, kSlateTop, kSlateBottom, kSlateEdge);
    });
}

QImage iconMinus()
{
    return icon([](QPainter& p) {
        QPainterPath path;
        path.moveTo(6.5, 16);
        path.lineTo(25.5, 16);
        boldStroke(p, path, 6.5, kSlateTop, kSlateBottom, kSlateEdge);
    });
}

QImage iconCaret()
{
    return icon([](QPainter& p) {
        QPainterPath path;
        path.moveTo(6.5, 21.5);
        path.lineTo(16, 10.5);
        path.lineTo(25.5, 21.5);
        boldStroke(p, path, 6.0, kSlateTop, kSlateBottom, kSlateEdge);
    });
}

QImage iconNext()
{
    return icon([](QPainter& p) {
        // One open curve of three pieces from the top right to the bottom left, each starting
        // where the last one ended.
        QPainterPath s;
        s.moveTo(23.5, 8.5);
        s.cubicTo(20, 4.5, 9.5, 5.5, 9.5, 11.5);
        s.cubicTo(9.5, 17, 22.5, 15, 22.5, 21);
        s.cubicTo(22.5, 27, 12, 27.5, 8.5, 23.5);
        boldStroke(p, s, 5.0, QColor(60, 170, 186), QColor(16, 96, 116), QColor(8, 58, 72));
    });
}

QImage iconInfo()
{
    return icon([](QPainter& p) {
        QPainterPath i;
        i.addEllipse(QPointF(16.5, 6.8), 3.4, 3.4);
        QPainterPath stem;
        stem.moveTo(11.5, 12.5);
        stem.lineTo(19.5, 12.5);
        stem.lineTo(19.5, 24.0);
        stem.lineTo(22.5, 24.0);
        stem.lineTo(22.5, 28.0);
        stem.lineTo(10.5, 28.0);
        stem.lineTo(10.5, 24.0);
        stem.lineTo(13.5, 24.0);
        stem.lineTo(13.5, 16.0);
        stem.lineTo(11.5, 16.0);
        stem.closeSubpath();
        // Joined into one path, so that the dot and the stem share a single gradient from top to
        // bottom and one outline call.
        i = i.united(stem);
        p.fillPath(i, vertical(3, 28, QColor(92, 156, 240), QColor(24, 76, 170)));
        p.setPen(QPen(QColor(14, 44, 110), 1.0));
        outline(p, i);
    });
}

QImage iconRandomSeed()
{
    return icon([](QPainter& p) {
        QPainterPath wave;
        const double pi = 3.14159265358979;
        wave.moveTo(4, 16);
        // 48 steps of half a unit lead from x = 4 to 28, while the sine runs through 3 pi, one and
        // a half waves. At x = 8 it reaches 1 and y is 9, a crest, since y grows downwards.
        for (int k = 1; k <= 48; ++k) {
            double x = 4 + k * 0.5;
            wave.lineTo(x, 16 - 7.0 * std::sin((x - 4) / 24.0 * 3.0 * pi));
        }
        boldStroke(p, wave, 5.0, QColor(110, 204, 96), QColor(28, 130, 44), QColor(14, 76, 24));
    });
}

QImage iconReset()
{
    return icon([](QPainter& p) {
        QPainterPath ring;
        ring.addEllipse(QPointF(16, 16), 12.5, 12.5);
        QPainterPath hole;
        hole.addEllipse(QPointF(16, 16), 6.5, 6.5);
        ring = ring.subtracted(hole);
        p.fillPath(ring, vertical(3, 29, QColor(70, 104, 176), QColor(14, 30, 84)));
        p.setPen(QPen(QColor(8, 18, 56), 1.0));
        outline(p, ring);
        p.setClipPath(ring);
        p.setPen(roundPen(QColor(255, 255, 255, 110), 2.0));
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock: the shine
        // starts at 100 degrees and spans 70, on the upper left. Its radius of 9.5 is halfway
        // between the hole's 6.5 and the ring's 12.5.
        p.drawArc(QRectF(6.5, 6.5, 19, 19), 100 * 16, 70 * 16);
    });
}

void paintSheet(QPainter& p, QRectF r, QColor paper, bool lines)
{
    // The size of the turned-down corner. The text lines start 8 units below the top, so they stay
    // clear of it.
    const double fold = 6;
    QPainterPath sheet;
    sheet.moveTo(r.left(), r.top());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.right(), r.bottom());
    sheet.lineTo(r.left(), r.bottom());
    sheet.closeSubpath();
    p.fillPath(sheet, vertical(r.top(), r.bottom(), paper, mix(paper, QColor(170, 180, 196), 0.35)));
    p.setPen(QPen(QColor(60, 70, 88), 1.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    outline(p, sheet);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    // Filling closes the three points to a triangle by itself, while the outline stays open; the
    // slanted side was already drawn with the sheet.
    p.fillPath(corner, QColor(190, 200, 214));
    outline(p, corner);
    if (lines) {
        p.setPen(QPen(QColor(60, 110, 190), 1.6, Qt::SolidLine, Qt::FlatCap));
        // For the front sheet of iconPsd, with its top at 8.5 and bottom at 29.5, this gives lines
        // at 16.5, 20.1 and 23.7; the next, at 27.3, is past the limit of 26.5.
        for (double y = r.top() + 8; y < r.bottom() - 3; y += 3.6)
            p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3.5, y));
    }
}

QImage iconPsd()
{
    return icon([](QPainter& p) {
        // The rear sheet comes first, so the front one overlaps it.
        paintSheet(p, QRectF(4.5, 3.5, 16, 21), QColor(214, 228, 250), false);
        paintSheet(p, QRectF(11.5, 8.5, 16, 21), QColor(255, 255, 255), true);
    });
}

// A die seen square on, with its pips; face is the number shown.
void paintDie(QPainter& p, QRectF r, int face, double angle = 0)
{
    p.save();
    // Moving the origin to the centre makes the rotation turn the die on the spot. From here on
    // the coordinates are relative to that centre.
    p.translate(r.center());
    p.rotate(angle);
    QRectF box(-r.width() / 2, -r.height() / 2, r.width(), r.height());
    const double radius = r.width() * 0.22;
    QPainterPath die;
    die.addRoundedRect(box, radius, radius);
    p.fillPath(die.translated(0.8, 1.0), QColor(120, 126, 136));
    QLinearGradient shading(box.topLeft(), box.bottomRight());
    shading.setColorAt(0, QColor(255, 255, 255));
    shading.setColorAt(1, QColor(206, 212, 222));
    p.fillPath(die, shading);
    p.setPen(QPen(QColor(50, 56, 68), 1.1));
    outline(p, die);
    // Pip places for each face in steps from the centre, with an empty row 0 so that the face can
    // index the table directly. The face must lie between 0 and 6.
    static const double at[7][6][2] = {{},
                                       {{0, 0}},
                                       {{-1, -1}, {1, 1}},
                                       {{-1, -1}, {0, 0}, {1, 1}},
                                       {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}},
                                       {{-1, -1}, {1, -1}, {0, 0}, {-1, 1}, {1, 1}},
                                       {{-1, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}}};
    // Both sizes follow the die's width: 22 units give a step of 5.94 and pips of radius 2.31. The
    // floor of 1.3 takes over below about 12.4 units, where pips would become hard to see.
    const double step = r.width() * 0.27, pip = std::max(1.3, r.width() * 0.105);
    p.setPen(Qt::NoPen);
    p.setBrush(face == 1 ? QColor(190, 30, 40) : QColor(28, 32, 44));
    for (int k = 0; k < face; ++k)
        p.drawEllipse(QPointF(at[face][k][0] * step, at[face][k][1] * step), pip, pip);
    p.restore();
}

QImage iconRandomize()
{
    return icon([](QPainter& p) { paintDie(p, QRectF(5, 5, 22, 22), 5); });
}

QImage iconTwoDice()
{
    return icon([](QPainter& p) {
        paintDie(p, QRectF(2.5, 3, 16, 16), 3, -12);
        paintDie(p, QRectF(13, 13, 16, 16), 4, 10);
    });
}

QImage iconThreeDice()
{
    return icon([](QPainter& p) {
        paintDie(p, QRectF(2, 3.5, 12.5, 12.5), 2, -10);
        paintDie(p, QRectF(17.5, 3.5, 12.5, 12.5), 3, 8);
        paintDie(p, QRectF(9.5, 17, 12.5, 12.5), 1, 0);
    });
}

// An optical disc with its rainbow sheen and centre hole.
void paintDisc(QPainter& p, QPointF centre, double radius)
{
    QPainterPath disc;
    disc.addEllipse(centre, radius, radius);
    QPainterPath hole;
    hole.addEllipse(centre, radius * 0.24, radius * 0.24);
    // The hole is cut out of the shape and not painted over, so the button shows through it.
    disc = disc.subtracted(hole);
    // The first and the last colour are the same, which hides the seam where the gradient closes
    // its turn at 30 degrees.
    QConicalGradient sheen(centre, 30);
    sheen.setColorAt(0.00, QColor(214, 220, 232));
    sheen.setColorAt(0.12, QColor(250, 232, 196));
    sheen.setColorAt(0.25, QColor(200, 236, 222));
    sheen.setColorAt(0.38, QColor(206, 212, 240));
    sheen.setColorAt(0.50, QColor(236, 238, 244));
    sheen.setColorAt(0.62, QColor(244, 212, 228));
    sheen.setColorAt(0.75, QColor(204, 230, 246));
    sheen.setColorAt(0.88, QColor(238, 240, 204));
    sheen.setColorAt(1.00, QColor(214, 220, 232));
    p.fillPath(disc, sheen);
    p.setPen(QPen(QColor(70, 78, 96), 1.1));
    outline(p, disc);
    p.setPen(QPen(QColor(150, 158, 176), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius * 0.42, radius * 0.42);
}

// A bold arrow from one point to another, its head at the far end.
void paintArrow(QPainter& p, QPointF from, QPointF to, QColor top, QColor bottom, QColor edge)
{
    // The arrow is built along the x axis from 0 to its length and then moved into place. Its ends
    // must be more than 10 units apart, the length of the head, or the shaft would run backwards.
    QLineF line(from, to);
    const double length = line.length(), shaft = 4.2, head = 10.0, headWidth = 12.0;
    QPainterPath arrow;
    arrow.moveTo(0, -shaft / 2);
    arrow.lineTo(length - head, -shaft / 2);
    arrow.lineTo(length - head, -headWidth / 2);
    arrow.lineTo(length, 0);
    arrow.lineTo(length - head, headWidth / 2);
    arrow.lineTo(length - head, shaft / 2);
    arrow.lineTo(0, shaft / 2);
    arrow.closeSubpath();
    QTransform placement;
    placement.translate(from.x(), from.y());
    // QLineF gives angles anticlockwise, while a positive rotation turns clockwise on a canvas
    // whose y grows downwards, hence the minus. From (13,19) to (29.5,2.5) the angle is 45, so the
    // arrow is turned by -45 and points up and right.
    placement.rotate(-line.angle());
    arrow = placement.map(arrow);
    // Measured after the turn, so the light colour is at the top whichever way the arrow points.
    QRectF box = arrow.boundingRect();
    p.fillPath(arrow, vertical(box.top(), box.bottom(), top, bottom));
    p.setPen(QPen(edge, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    outline(p, arrow);
}

const QColor kGreenTop(120, 214, 100), kGreenBottom(30, 140, 50), kGreenEdge(14, 80, 26);

QImage iconLoad()
{
    return icon([](QPainter& p) {
        paintDisc(p, QPointF(12.5, 19.5), 11.0);
        // Points away from the disc; iconSave uses nearly the same line the other way round, into
        // the disc. The direction is what tells the two icons apart.
        paintArrow(p, QPointF(13, 19), QPointF(29.5, 2.5), kGreenTop, kGreenBottom, kGreenEdge);
    });
}

QImage iconSave()
{
    return icon([](QPainter& p) {
        paintDisc(p, QPointF(12.5, 19.5), 11.0);
        paintArrow(p, QPointF(29.5, 2.5), QPointF(14, 18), kGreenTop, kGreenBottom, kGreenEdge);
    });
}

QImage iconUndo()
{
    return icon([](QPainter& p) {
        QPainterPath arc;
        QRectF circle(7, 8, 19, 19);
        // The start is moved to -50 degrees, at the lower right, and the sweep of 210 leads
        // anticlockwise over the top to 160 degrees, on the left. Without the move, arcTo would
        // first draw a line from the path's origin.
        arc.arcMoveTo(circle, -50);
        arc.arcTo(circle, -50, 210);
        boldStroke(p, arc, 4.8, QColor(240, 176, 70), QColor(196, 100, 20), QColor(110, 54, 10));
        // The head, pointing down at the arc's left end.
        QPointF tip(7.5, 25.5);
        QPainterPath head;
        // The base of the head lies at about y = 16, where the rounded end of the arc stops, and
        // is painted after it, so the two look joined.
        head.moveTo(tip);
        head.lineTo(tip + QPointF(-6.8, -9.5));
        head.lineTo(tip + QPointF(6.8, -9.0));
        head.closeSubpath();
        p.fillPath(head, vertical(15, 26, QColor(236, 160, 56), QColor(196, 100, 20)));
        p.setPen(QPen(QColor(110, 54, 10), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        outline(p, head);
    });
}

// Plain function pointers suffice, since the icons take no arguments; pictures() wraps them for
// its own list.
struct NamedIcon {
    const char* name;
    QImage (*draw)();
};

// The names become file names in pictures() and are looked up by iconNamed. They must also match
// what iconName returns, since drawPreviewSheet builds the file name from that.
const NamedIcon kIcons[] = {
    {"next", iconNext},     {"caret", iconCaret},      {"plus", iconPlus},
    {"minus", iconMinus},   {"info", iconInfo},        {"randomseed", iconRandomSeed},
    {"reset", iconReset},   {"psd", iconPsd},          {"randomize", iconRandomize},
    {"dice3", iconTwoDice}, {"dice3_", iconThreeDice}, {"load", iconLoad},
    {"save", iconSave},     {"undo", iconUndo},
};

// The short name of a button's icon, which names its file icon_NAME.png.
const char* iconName(IconId id)
{
    // Logo and None have no file of their own and give a null pointer. drawPreviewSheet appends
    // the result to a string, so a control of kind IconButton must carry one of the named icons.
    switch (id) {
    case IconId::Next: return "next";
    case IconId::Caret: return "caret";
    case IconId::ZoomIn: return "plus";
    case IconId::ZoomOut: return "minus";
    case IconId::Info: return "info";
    case IconId::Randomseed: return "randomseed";
    case IconId::Reset: return "reset";
    case IconId::Psd: return "psd";
    case IconId::Randomize: return "randomize";
    case IconId::Dice3: return "dice3";
    case IconId::Dice3Small: return "dice3_";
    case IconId::Load: return "load";
    case IconId::Save: return "save";
    case IconId::Undo: return "undo";
    case IconId::Logo:
    case IconId::None: break;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Well frame and memory dots.

QImage drawWellFrame()
{
    const int s = 96;
    QImage image = canvas(s, s, QColor(244, 245, 247));
    Painter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Four rings, darkest outside: top and left in shadow, bottom and right in light.
    const QColor shadow[4] = {QColor(130, 136, 146), QColor(168, 174, 184), QColor(200, 205, 212),
                              QColor(226, 229, 234)};
    const QColor light[4] = {QColor(255, 255, 255), QColor(250, 251, 252), QColor(240, 242, 245),
                             QColor(236, 238, 241)};
    // Ring k lies k pixels inside the edge. The light lines start one pixel later than the dark
    // ones, so the corners at the top right and bottom left stay in shadow.
    for (int k = 0; k < 4; ++k) {
        p.setPen(shadow[k]);
        p.drawLine(k, k, s - 1 - k, k);
        p.drawLine(k, k, k, s - 1 - k);
        p.setPen(light[k]);
        p.drawLine(k + 1, s - 1 - k, s - 1 - k, s - 1 - k);
        p.drawLine(s - 1 - k, k + 1, s - 1 - k, s - 1 - k);
    }
    // What the four rings leave of the 96 pixels: 96 - 2 * 4 = 88 in each direction.
    p.fillRect(QRect(4, 4, 88, 88), QColor(248, 249, 250));
    return image;
}

// One look of a memory dot. The square flag is what sets the temporary dots apart from the round
// ones, beside their colours.
struct DotLook {
    const char* name;
    bool square;
    QColor top, bottom, edge;
};

QImage drawDot(const DotLook& look)
{
    QImage image = canvas(8, 8);
    Painter p(&image);
    QPainterPath shape;
    if (look.square)
        shape.addRoundedRect(QRectF(0.5, 0.5, 7, 7), 1.2, 1.2);
    else
        shape.addEllipse(QRectF(0.5, 0.5, 7, 7));
    p.fillPath(shape, vertical(0.5, 7.5, look.top, look.bottom));
    p.setPen(QPen(look.edge, 1.0));
    outline(p, shape);
    // The highlight has no outline; with the edge pen still set it would get a dark ring.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(3.0, 2.8), 1.4, 1.1);
    return image;
}

// drawReferencePanel picks entries by their position, so new looks belong at the end, or the
// numbers in its rules have to be changed too. The names become file names, and drawPreviewSheet
// asks for some of them.
const DotLook kDots[] = {
    {"dot_empty", false, QColor(252, 253, 255), QColor(222, 226, 232), QColor(150, 158, 170)},
    {"dot_empty_pressed", false, QColor(170, 174, 180), QColor(140, 144, 150), QColor(96, 100, 108)},
    {"dot_permanent", false, QColor(150, 172, 204), QColor(88, 110, 146), QColor(50, 66, 96)},
    {"dot_permanent_pressed", false, QColor(100, 120, 154), QColor(58, 74, 104), QColor(30, 42, 66)},
    {"dot_temporary", true, QColor(226, 228, 232), QColor(188, 192, 198), QColor(118, 124, 134)},
    {"dot_temporary_pressed", true, QColor(172, 176, 182), QColor(136, 140, 148), QColor(86, 90, 98)},
    {"dot_current_permanent", false, QColor(255, 190, 90), QColor(240, 128, 20), QColor(160, 72, 0)},
    {"dot_current_permanent_pressed", false, QColor(220, 140, 50), QColor(186, 88, 8), QColor(110, 48, 0)},
    {"dot_current_temporary", true, QColor(255, 190, 90), QColor(240, 128, 20), QColor(160, 72, 0)},
    {"dot_current_temporary_pressed", true, QColor(220, 140, 50), QColor(186, 88, 8), QColor(110, 48, 0)},
};

// ---------------------------------------------------------------------------------------------
// Hand cursors: two colours on transparency, drawn pixel by pixel ('#' black, '.' white).

QImage cursorFrom(const char* const rows[16])
{
    // The 16 x 16 drawing fills the upper left quarter; the rest of the 32 x 32 picture stays
    // transparent. Exactly 16 rows are read. A row may be shorter, since its terminating zero ends
    // the loop, and characters other than the two stay transparent.
    QImage image = canvas(32, 32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; rows[y][x] != '\0' && x < 16; ++x) {
            if (rows[y][x] == '#')
                image.setPixelColor(x, y, Qt::black);
            else if (rows[y][x] == '.')
                image.setPixelColor(x, y, Qt::white);
        }
    return image;
}

QImage drawOpenHand()
{
    static const char* const rows[16] = {
        "       ##       ", "   ## #..###    ", "  #..##..#..#   ", "  #..##..#..# # ",
        "   #..#..#..##.#", "   #..#..#..#..#", " ## #.......#..#", "#..##..........#",
        "#...#.........# ", " #............# ", "  #...........# ", "  #..........#  ",
        "   #.........#  ", "    #.......#   ", "     #......#   ", "     ########   ",
    };
    return cursorFrom(rows);
}

QImage drawClosedHand()
{
    // The first four rows are blank and both hands end on row 15, so the fingers seem to curl down
    // when the cursors are swapped.
    static const char* const rows[16] = {
        "                ", "                ", "                ", "                ",
        "    ## ## ##    ", "   #..#..#..##  ", "   #.........#.#", "    #..........#",
        "   ##..........#", "  #............#", "  #...........# ", "   #..........# ",
        "    #........#  ", "     #.......#  ", "     #.......#  ", "     #########  ",
    };
    return cursorFrom(rows);
}

// ---------------------------------------------------------------------------------------------
// The About box's pictures.

QImage drawWordmark()
{
    QImage image = canvas(110, 14);
    Painter p(&image);
    QFont font = paintedFont(11, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    p.setFont(font);
    QFontMetrics metrics(font);
    const QString first = QStringLiteral("KESTREL"), second = QStringLiteral("WORKS");
    // Both words are measured as one text with the letter spacing already in the font, so the pair
    // is centred as a whole.
    const int width = metrics.horizontalAdvance(first + second);
    const int x = (110 - width) / 2;
    // Centres the height of the capitals and not the whole line: with capitals 8 pixels high the
    // baseline is (14 + 8) / 2 = 11 and they fill rows 3 to 10.
    const int baseline = (14 + metrics.capHeight()) / 2;
    p.setPen(kCaption);
    p.drawText(x, baseline, first);
    p.setPen(QColor(196, 88, 32));
    // Starts where the first word's advance ends, so the two colours read as one word.
    p.drawText(x + metrics.horizontalAdvance(first), baseline, second);
    return image;
}

// Overlapping soft blobs with rings of colour, the kind of picture the filter makes.
void paintCells(QPainter& p, QRect area, unsigned seed, int count)
{
    // A fixed seed repeats the same picture on each run with the same library. The blobs share one
    // stream of numbers, so adding or removing a draw changes the blobs after it. Blobs may reach
    // beyond the area; callers pass an area that fills its image, which cuts them off.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    p.fillRect(area, QColor(30, 24, 60));
    for (int k = 0; k < count; ++k) {
        QPointF centre(area.left() + unit(random) * area.width(), area.top() + unit(random) * area.height());
        double radius = 14 + unit(random) * 34;
        double hue = unit(random);
        QColor a = QColor::fromHsvF(static_cast<float>(hue), 0.75f, 0.98f);
        // The second colour lies 0.12 to 0.32 further round the colour wheel. The remainder wraps
        // it back into range: 0.9 + 0.3 = 1.2 becomes 0.2.
        QColor b = QColor::fromHsvF(static_cast<float>(std::fmod(hue + 0.12 + 0.2 * unit(random), 1.0)), 0.85f, 0.70f);
        QRadialGradient g(centre, radius);
        const int rings = 3 + static_cast<int>(unit(random) * 3);
        // The count of stops is odd, so the first colour is both at the centre and at the rim: 3
        // rings give 7 stops from 0 to 1 that alternate between the two.
        for (int i = 0; i <= rings * 2; ++i) {
            double t = i / double(rings * 2);
            QColor c = (i % 2 == 0) ? a : b;
            // The outer fifth fades out, so blobs have no hard rim. With 3 rings the stop at 5/6
            // gets alpha 195 and the one at 1 gets 0.
            c.setAlpha(t < 0.8 ? 235 : static_cast<int>(235 * (1.0 - t) / 0.2));
            g.setColorAt(t, c);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(centre, radius, radius);
    }
}

QImage drawBanner()
{
    const QRect area(0, 0, 303, 75);
    QImage image = canvas(area.width(), area.height(), Qt::black);
    Painter p(&image);
    paintCells(p, area, 20261221u, 46);
    // A darker band behind the name so it reads on any colour.
    QLinearGradient band(0, 0, 0, area.height());
    // The band is clear at the top and bottom and holds its darkness between 35 and 75 percent of
    // the height, where the name stands.
    band.setColorAt(0.0, QColor(10, 12, 30, 0));
    band.setColorAt(0.35, QColor(10, 12, 30, 110));
    band.setColorAt(0.75, QColor(10, 12, 30, 110));
    band.setColorAt(1.0, QColor(10, 12, 30, 0));
    p.fillRect(area, band);
    QFont font = paintedFont(34, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    // The name is kept as a path and not drawn as text, so the same letters can be filled as a
    // shadow, filled with a gradient and outlined.
    QPainterPath text;
    QFontMetrics metrics(font);
    const QString name = QStringLiteral("Prismatoria");
    const double x = (area.width() - metrics.horizontalAdvance(name)) / 2.0;
    const double baseline = (area.height() + metrics.capHeight()) / 2.0;
    text.addText(QPointF(x, baseline), font, name);
    // The default rule would leave holes where parts of the letters overlap. Winding fills these
    // and still keeps the openings of the letters, whose contours run the other way.
    text.setFillRule(Qt::WindingFill);
    p.fillPath(text.translated(1.5, 2.0), QColor(0, 0, 0, 150));
    p.fillPath(text, vertical(baseline - metrics.capHeight(), baseline, QColor(255, 255, 255), QColor(214, 226, 246)));
    p.setPen(QPen(QColor(20, 24, 50, 200), 1.0));
    outline(p, text);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5));
    return image;
}

// ---------------------------------------------------------------------------------------------
// The Info box's quick-reference panel.

struct RoleLine {
    const char* caption;
    const char* role;
};

// The order is that of the printed rows, and drawReferencePanel puts a gap before the seventh. A
// line added among the first six moves that gap to the wrong place.
const RoleLine kParameterRoles[] = {
    {"Shape", "shape of the colour blobs"},
    {"Overlap", "larger or smaller blobs"},
    {"Softness", "crispness of blob edges"},
    {"Warping", "distortion of the blobs"},
    {"Complexity", "extra layers of blobs"},
    {"Zoom", "scale of the whole pattern"},
    {"Color", "pale or vivid colours"},
    {"Hue", "rotation of the colour wheel"},
    {"Stripes", "rings of colour within blobs"},
    {"Doublure", "a further variation of the colouring"},
    {"Stripe kind", "stripe style"},
    {"Merge", "how overlapping blobs interact"},
    {"Glue", "how the result is combined with the image"},
};

// The icon has to be a name from kIcons; for another name iconNamed returns a null image, and the
// row would show its text alone.
struct ButtonRole {
    const char* icon;
    const char* role;
};

const ButtonRole kButtonRoles[] = {
    {"load", "load a preset file"},
    {"save", "save a preset file"},
    {"randomseed", "new random seed (reshuffle the blobs)"},
    {"randomize", "randomize a lot"},
    {"dice3", "randomize moderately"},
    {"dice3_", "randomize a little"},
    {"undo", "undo the last change"},
    {"reset", "reset to factory settings"},
    {"psd", "export the pattern as a Photoshop document"},
    {"next", "advance the Glue list to its next item"},
    {"caret", "build a web page of a folder of presets"},
};

// Draws the icon anew on each call, at 32 x 32; the panel lets the painter scale it to the row.
QImage iconNamed(const std::string& name)
{
    for (const NamedIcon& entry : kIcons)
        if (name == entry.name)
            return entry.draw();
    return {};
}

void heading(QPainter& p, int x, int y, int width, const QString& text)
{
    QFont font = paintedFont(12, true);
    p.setFont(font);
    p.setPen(kCaption);
    // The text takes 16 pixels and the rule lies at y + 17.5, so callers continue 23 or 24 pixels
    // below y.
    p.drawText(QRect(x, y, width, 16), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.setPen(QPen(QColor(190, 198, 210), 1.0));
    p.drawLine(QPointF(x, y + 17.5), QPointF(x + width, y + 17.5));
}

QImage drawReferencePanel()
{
    QImage image = canvas(702, 440, Qt::white);
    Painter p(&image);
    const QFont body = paintedFont(12);
    const QFont bold = paintedFont(12, true);
    const QColor ink(30, 34, 42), softInk(62, 68, 80);

    // Title strip over the whole width.
    p.fillRect(QRect(0, 0, 702, 44), vertical(0, 44, QColor(240, 243, 248), QColor(226, 231, 239)));
    p.setPen(QPen(QColor(196, 204, 216), 1.0));
    p.drawLine(QPointF(0, 43.5), QPointF(702, 43.5));
    p.save();
    // A logo of 32 placed at y = 6 leaves 6 pixels above and below it in the strip of 44.
    p.translate(12, 6);
    paintLogo(p, 32);
    p.restore();
    p.setFont(paintedFont(17, true));
    p.setPen(kCaption);
    p.drawText(QRect(54, 3, 400, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Prismatoria quick reference"));
    p.setFont(body);
    p.setPen(softInk);
    p.drawText(
        QRect(54, 23, 640, 17), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("The filter builds fields of random colour from colour blobs and glues them onto your image."));

    const int rowHeight = 19;
    // Sets font and pen on each call, so a row does not depend on what the one before it left in
    // the painter.
    auto text = [&](QRect r, const QFont& font, QColor colour, int flags, const QString& s) {
        p.setFont(font);
        p.setPen(colour);
        p.drawText(r, flags, s);
    };

    // Left: the parameters, in the two groups of the dialog.
    const int left = 16, captionWidth = 84;
    // Runs down the column as rows are added. The 13 parameters start at 76 and end at 76 + 13 *
    // 19 + 8 = 331, and the logo line at the bottom ends at 420 of 440, so there is room for one
    // more row and no second.
    int y = 52;
    heading(p, left, y, 310, QStringLiteral("Parameters"));
    y += 24;
    int row = 0;
    for (const RoleLine& line : kParameterRoles) {
        // Separates the six parameters of the first group from those of the second.
        if (row == 6)
            y += 8;
        text(QRect(left, y, captionWidth, rowHeight), bold, ink, Qt::AlignRight | Qt::AlignVCenter,
             QString::fromUtf8(line.caption));
        text(QRect(left + captionWidth + 10, y, 230, rowHeight), body, softInk, Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8(line.role));
        y += rowHeight;
        ++row;
    }
    y += 10;
    heading(p, left, y, 310, QStringLiteral("Also"));
    y += 24;
    text(QRect(left, y, 320, 34), body, softInk, Qt::AlignLeft | Qt::TextWordWrap,
         QStringLiteral("Drag a bar or type a number from 0 to 100; the preview follows every change."));
    y += 36;
    p.drawImage(QRect(left, y, 19, 19), drawLogo(32));
    text(QRect(left + 28, y, 290, rowHeight), body, softInk, Qt::AlignLeft | Qt::AlignVCenter,
         QStringLiteral("the logo opens the About box"));

    // Right: the buttons, the zoom buttons and the memory dots.
    const int right = 350;
    // Starts the right column at the same height as the left. Its 11 buttons end at 274, the zoom
    // line starts at 296, the dots' heading at 325, and the last dot rule ends at 428 of 440, so
    // one more button row would run over the edge.
    y = 52;
    heading(p, right, y, 336, QStringLiteral("Buttons"));
    y += 24;
    const int buttonRow = 18;
    for (const ButtonRole& b : kButtonRoles) {
        p.drawImage(QRect(right, y, 18, 18), iconNamed(b.icon));
        text(QRect(right + 28, y, 310, buttonRow), body, softInk, Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8(b.role));
        y += buttonRow;
    }
    p.drawImage(QRect(right, y, 18, 18), iconNamed("info"));
    text(QRect(right + 28, y, 310, buttonRow), body, softInk, Qt::AlignLeft | Qt::AlignVCenter,
         QStringLiteral("this quick reference"));
    y += buttonRow + 4;
    // The zoom buttons on one line.
    int x = right;
    p.drawImage(QRect(x, y, 19, 19), iconNamed("minus"));
    text(QRect(x + 24, y, 70, rowHeight), body, softInk, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("zoom out"));
    x += 96;
    text(QRect(x, y, 19, rowHeight), bold, ink, Qt::AlignCenter, QStringLiteral("%"));
    text(QRect(x + 24, y, 100, rowHeight), body, softInk, Qt::AlignLeft | Qt::AlignVCenter,
         QStringLiteral("back to 100%"));
    x += 130;
    p.drawImage(QRect(x, y, 19, 19), iconNamed("plus"));
    text(QRect(x + 24, y, 70, rowHeight), body, softInk, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("zoom in"));
    y += rowHeight + 10;

    heading(p, right, y, 336, QStringLiteral("Memory dots"));
    y += 23;
    struct DotRule {
        // Position of the look in kDots.
        int look;
        const char* text;
    };
    const DotRule rules[] = {
        {0, "click an empty dot to store a setting"},
        {2, "click a full dot to recall it"},
        {4, "Ctrl-click to make a dot temporary (square)"},
        {3, "right-click to empty it"},
        {6, "orange marks the current setting"},
    };
    for (const DotRule& rule : rules) {
        // Four pixels down centres the 8-pixel dot in its row of 16.
        p.drawImage(QPoint(right + 6, y + 4), drawDot(kDots[rule.look]));
        text(QRect(right + 28, y, 310, 16), body, softInk, Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromUtf8(rule.text));
        y += 16;
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// Writing and checking the files.

enum class Depth {
    // Indexed colour, at most 256 of them; inDepth makes it through toPalette.
    Palette,
    Rgb,
    // Keeps transparency, for the pictures that are laid over others, such as icons, dots and
    // cursors.
    Rgba
};

// One entry serves both ways of running the tool: writing calls draw and converts the result,
// while check compares only the size and depth with the file. Width and height are not compared
// when writing, so they must repeat what draw returns.
struct Picture {
    std::string name;
    int width, height;
    Depth depth;
    std::function<QImage()> draw;
};

std::vector<Picture> pictures()
{
    std::vector<Picture> list = {
        {"background.png", kDialogWidth, kDialogHeight, Depth::Palette, drawBackground},
        {"track_form.png", 135, 12, Depth::Rgb, [] { return drawTrack(QColor(196, 216, 190)); }},
        {"track_colour.png", 135, 12, Depth::Rgb, [] { return drawTrack(QColor(190, 204, 226)); }},
        {"thumb.png", 12, 10, Depth::Rgb, drawThumb},
        {"logo.png", 32, 32, Depth::Rgba, [] { return drawLogo(32); }},
        {"well_frame.png", 96, 96, Depth::Rgb, drawWellFrame},
        {"cursor_open_hand.png", 32, 32, Depth::Rgba, drawOpenHand},
        {"cursor_closed_hand.png", 32, 32, Depth::Rgba, drawClosedHand},
        {"about_wordmark.png", 110, 14, Depth::Rgba, drawWordmark},
        {"about_icon.png", 21, 21, Depth::Rgba, [] { return drawLogo(21); }},
        {"about_banner.png", 303, 75, Depth::Rgb, drawBanner},
        {"reference_panel.png", 702, 440, Depth::Rgb, drawReferencePanel},
    };
    for (const NamedIcon& entry : kIcons)
        list.push_back({std::string("icon_") + entry.name + ".png", 32, 32, Depth::Rgba, entry.draw});
    // The lambda keeps a reference to the entry of kDots, not to the loop's own variable. It stays
    // valid after this function returns because the array lives as long as the program.
    for (const DotLook& look : kDots)
        list.push_back({std::string(look.name) + ".png", 8, 8, Depth::Rgba, [&look] { return drawDot(look); }});
    return list;
}

QImage inDepth(const QImage& image, Depth depth)
{
    // The drawings are made in a premultiplied format with alpha; this turns them into the form
    // the file should have. Depth::Rgb drops the alpha channel, so such a drawing must be opaque
    // already.
    switch (depth) {
    case Depth::Palette: return toPalette(image);
    case Depth::Rgb: return image.convertToFormat(QImage::Format_RGB888);
    case Depth::Rgba: return image.convertToFormat(QImage::Format_ARGB32);
    }
    return image;
}

// The dialog as the view will show it: background, tracks with thumbs, icons and labels in place.
QImage drawPreviewSheet(const std::map<std::string, QImage>& art)
{
    // The background arrives here as a palette picture, on which QPainter cannot paint, so it is
    // converted first. The map must hold the pictures asked for below, since at() throws for a
    // missing name.
    QImage sheet = art.at("background.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Painter p(&sheet);
    // Removes the ampersands that mark keyboard shortcuts in the captions, because drawText with
    // these flags would print them.
    auto qtext = [](std::string_view t) {
        return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())).remove(QLatin1Char('&'));
    };
    int value = 0;
    for (const ControlDescriptor& c : controlTable()) {
        const QRect r = rectOf(c);
        switch (c.kind) {
        case ControlKind::ValueBar: {
            p.drawImage(r.topLeft(), art.at(c.trackImage == TrackImage::Form ? "track_form.png" : "track_colour.png"));
            // Gives the bars varied but repeatable values from 0 to 100: 23, then 66, then 41. The
            // value outlives the loop step, so a number field shows that of the last bar before it
            // in the table.
            value = (value * 37 + 23) % 101;
            p.drawImage(QPoint(thumbLeft(c.rect, value, c.minimum, c.maximum), thumbTop(c.rect)), art.at("thumb.png"));
            break;
        }
        case ControlKind::Label: {
            p.setFont(paintedFont());
            p.setPen(Qt::black);
            // The box ends at the control's right edge and reaches 200 pixels to the left, so a
            // caption wider than its control grows leftwards instead of being cut.
            p.drawText(QRect(r.right() + 1 - 200, labelTextTop(c.rect), 200, 16), Qt::AlignRight | Qt::AlignTop,
                       qtext(c.labelText));
            break;
        }
        case ControlKind::StatusLine: {
            p.setFont(paintedFont());
            p.setPen(Qt::black);
            const TextSpan span = statusTextSpan(c.rect);
            p.drawText(QRect(span.left, labelTextTop(c.rect), span.right - span.left, 16),
                       Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("random settings"));
            break;
        }
        case ControlKind::IconButton:
        case ControlKind::PushButton:
        case ControlKind::DropDownList:
        case ControlKind::NumberField: {
            // A stand-in for the native control, so the icons are seen at the size they get.
            QRectF face = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
            const bool field = c.kind == ControlKind::NumberField || c.kind == ControlKind::DropDownList;
            p.setPen(QPen(QColor(120, 126, 136), 1.0));
            p.setBrush(field ? QBrush(Qt::white)
                             : QBrush(vertical(r.top(), r.bottom(), QColor(250, 250, 251), QColor(226, 228, 232))));
            p.drawRoundedRect(face, 2, 2);
            p.setPen(Qt::black);
            if (c.kind == ControlKind::IconButton) {
                // Keeps at least 2 pixels free around the icon and never enlarges it. In a button
                // 24 pixels wide at 100 the side is 20; center() rounds down to 111, so the + 1
                // places it from 102 to 121, with 2 pixels on both sides.
                const int side = std::min({32, r.width() - 4, r.height() - 4});
                p.drawImage(QRect(r.center().x() - side / 2 + 1, r.center().y() - side / 2 + 1, side, side),
                            art.at(std::string("icon_") + iconName(c.icon) + ".png"));
            } else if (c.kind == ControlKind::PushButton) {
                p.setFont(paintedFont());
                p.drawText(r, Qt::AlignCenter, c.id == kIdZoom100 ? QStringLiteral("25%") : qtext(c.caption));
            } else if (c.kind == ControlKind::NumberField) {
                p.setFont(paintedFont(10));
                p.drawText(r.adjusted(2, -2, 0, 2), Qt::AlignLeft | Qt::AlignVCenter, QString::number(value));
            } else {
                p.setFont(paintedFont());
                // Shows the first entry, so the list of a drop-down control must not be empty.
                p.drawText(r.adjusted(4, -2, 0, 2), Qt::AlignLeft | Qt::AlignVCenter, qtext(listItems(c.id).front()));
            }
            break;
        }
        case ControlKind::Logo: p.drawImage(r.topLeft(), art.at("logo.png")); break;
        case ControlKind::ThumbnailWell: p.drawImage(r.topLeft(), art.at("well_frame.png")); break;
        case ControlKind::MemoryDot: {
            static const char* const looks[] = {"dot_current_temporary", "dot_permanent", "dot_permanent", "dot_empty",
                                                "dot_temporary"};
            // The dots' ids count up from kIdFirstDot. The first five show a sample of the looks
            // and the later ones are empty; an id below the first would give a negative index.
            const int slot = c.id - kIdFirstDot;
            const char* look = slot < 5 ? looks[slot] : "dot_empty";
            // The 2 pixels belong together with the centre that dotGroove works out.
            p.drawImage(QPoint(r.left(), r.top() + 2), art.at(std::string(look) + ".png"));
            break;
        }
        case ControlKind::PreviewArea: {
            const PixelRect inset = previewInset();
            // The blobs get an image of their own, so that its edges cut them off and they do not
            // spread over the dialog. The inner painter ends before the image is drawn.
            QImage cells = canvas(inset.width(), inset.height());
            {
                Painter q(&cells);
                paintCells(q, cells.rect(), 7u, 220);
            }
            p.drawImage(QPoint(inset.left, inset.top), cells);
            const PixelRect outline = previewOutline();
            p.setPen(QPen(Qt::black, 1.0));
            p.setBrush(Qt::NoBrush);
            // Half a pixel in and one pixel less in size keep the line inside the rectangle: from
            // 5 with a width of 10 it runs from 5.5 to 14.5 and covers pixels 5 to 14.
            p.drawRect(QRectF(outline.left + 0.5, outline.top + 0.5, outline.width() - 1, outline.height() - 1));
            break;
        }
        case ControlKind::None: break;
        }
    }
    return sheet;
}

// Reads the files back without drawing anything or comparing pixels. It goes on after a failure,
// so one run reports each bad file, and it returns the program's exit code.
int check(const std::string& folder)
{
    int failures = 0;
    for (const Picture& picture : pictures()) {
        const std::string path = folder + "/" + picture.name;
        QImage image(QString::fromStdString(path));
        std::string problem;
        // The tests form one chain, so a file is reported with its first problem only. The null
        // test has to lead, as an unread image has no size or format to compare.
        if (image.isNull())
            problem = "cannot be read";
        else if (image.width() != picture.width || image.height() != picture.height)
            problem = "is " + std::to_string(image.width()) + " x " + std::to_string(image.height()) + ", not " +
                      std::to_string(picture.width) + " x " + std::to_string(picture.height);
        else if (picture.depth == Depth::Palette && image.format() != QImage::Format_Indexed8)
            problem = "is not a palette picture";
        else if (picture.depth == Depth::Rgb && image.hasAlphaChannel())
            problem = "has an alpha channel";
        else if (picture.depth == Depth::Rgba && !image.hasAlphaChannel())
            problem = "has no alpha channel";
        if (!problem.empty()) {
            std::fprintf(stderr, "make_dialog_art: %s %s\n", path.c_str(), problem.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform when it is constructed.
    // The offscreen one lets the tool run without a display; a value already set by the user is
    // kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_dialog_art OUTPUT_FOLDER [PREVIEW.png] | --check FOLDER\n");
        return 2;
    }
    // Fonts and their metrics need this object, so it has to exist before the first picture is
    // drawn.
    QGuiApplication application(argc, argv);
    const std::string first = argv[1];
    if (first == "--check") {
        if (argc != 3) {
            std::fprintf(stderr, "usage: make_dialog_art --check FOLDER\n");
            return 2;
        }
        return check(argv[2]);
    }
    std::map<std::string, QImage> art;
    for (const Picture& picture : pictures()) {
        QImage image = inDepth(picture.draw(), picture.depth);
        const std::string path = first + "/" + picture.name;
        // save() does not create folders, so the output folder must exist. The first failure ends
        // the run with code 1 and leaves the files already written; wrong arguments give 2.
        if (!image.save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "make_dialog_art: cannot write %s\n", path.c_str());
            return 1;
        }
        // Keeps the converted picture, not the drawing, so the preview shows the reduced colours
        // as they are in the files.
        art[picture.name] = image;
    }
    if (argc == 3 && !drawPreviewSheet(art).save(QString::fromUtf8(argv[2]), "PNG")) {
        std::fprintf(stderr, "make_dialog_art: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
