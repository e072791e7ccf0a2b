#include "design/IconRegistry.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace cutova::IconRegistry {
namespace {

struct IconRow {
    const char* symbolName;
    char16_t codepoint; // Material Icons (the name in the comment)
};

// One row per symbol the views name. Keep sorted by area of use rather than alphabetically: a new
// view adds its rows together.
constexpr IconRow kIcons[] = {
    // start screen and project cards
    {"plus.rectangle.on.rectangle", 0xe39d}, // add_to_photos
    {"folder", 0xe2c7},                      // folder
    {"film", 0xe02c},                        // movie
    {"magnifyingglass", 0xe8b6},             // search
    {"xmark.circle.fill", 0xe5c9},           // cancel
    {"arrow.down.doc", 0xe2c4},              // file_download
    {"arrow.right.circle", 0xeaaa},          // arrow_circle_right
    {"pencil", 0xe3c9},                      // edit
    {"doc.on.doc", 0xe14d},                  // content_copy
    {"trash", 0xe872},                       // delete
    // new-project sheet and template cards
    {"doc.badge.plus", 0xe89c},       // note_add
    {"chevron.left", 0xe5cb},         // chevron_left
    {"play.rectangle.fill", 0xe038},  // play_circle_filled
    {"rectangle.stack.fill", 0xe8eb}, // view_carousel
    {"music.note", 0xe405},           // music_note
    {"camera.fill", 0xe412},          // photo_camera
    {"square.stack.fill", 0xea14},    // dynamic_feed
    {"mic.fill", 0xe029},             // mic
    {"graduationcap.fill", 0xe80c},   // school
    {"bag.fill", 0xf1cc},             // shopping_bag
    {"megaphone.fill", 0xef49},       // campaign
    // editor toolbar, save indicator and toast
    {"textformat", 0xe262},                    // text_fields
    {"bookmark.fill", 0xe866},                 // bookmark
    {"captions.bubble.fill", 0xe01c},          // closed_caption
    {"record.circle", 0xe837},                 // radio_button_checked
    {"sidebar.left", 0xe949},                  // vertical_split
    {"sidebar.right", 0xe86d},                 // chrome_reader_mode
    {"speaker.wave.2", 0xe050},                // volume_up
    {"paperplane.fill", 0xe163},               // send
    {"square.and.arrow.up", 0xe2c6},           // file_upload
    {"arrow.uturn.backward", 0xe166},          // undo
    {"checkmark.circle.fill", 0xe86c},         // check_circle
    {"exclamationmark.triangle.fill", 0xe002}, // warning
    // preview and transport
    {"play.rectangle", 0xe63a},                      // ondemand_video
    {"backward.end.fill", 0xe045},                   // skip_previous
    {"backward.frame", 0xe408},                      // navigate_before
    {"play.fill", 0xe037},                           // play_arrow
    {"pause.fill", 0xe034},                          // pause
    {"forward.frame", 0xe409},                       // navigate_next
    {"forward.end.fill", 0xe044},                    // skip_next
    {"repeat", 0xe040},                              // repeat
    {"rectangle.compress.vertical", 0xe5d6},         // unfold_less
    {"arrow.up.left.and.arrow.down.right", 0xe5d0},  // fullscreen
    {"arrow.down.right.and.arrow.up.left", 0xe5d1},  // fullscreen_exit
    {"aspectratio", 0xe85b},                         // aspect_ratio
    {"paintpalette", 0xe40a},                        // palette
    {"waveform.path.ecg.rectangle", 0xe6e1},         // show_chart
    // timeline
    {"waveform", 0xe1b8},                // graphic_eq
    {"scissors", 0xe14e},                // content_cut
    {"lock.fill", 0xe897},               // lock
    {"plus.circle.dashed", 0xe148},      // add_circle_outline
    {"minus.magnifyingglass", 0xe900},   // zoom_out
    {"plus.magnifyingglass", 0xe8ff},    // zoom_in
    {"arrow.uturn.left.circle", 0xe569}, // near_me (the pointer of the select tool)
    {"link", 0xe157},                    // link
    {"arrow.right.to.line", 0xe5dd},     // last_page
    {"slider.horizontal.3", 0xe429},     // tune
    // clip inspector
    {"video", 0xe04b},                  // videocam
    {"waveform.badge.minus", 0xe0b6},   // call_split
    {"waveform.badge.plus", 0xe0b3},    // call_merge
    {"waveform.path.ecg", 0xe6df},      // multiline_chart
    {"hare", 0xe01f},                   // fast_forward
    {"person.wave.2", 0xe91f},          // record_voice_over
    {"wave.3.right", 0xe049},           // surround_sound
    {"building.columns", 0xe84f},       // account_balance
    {"radio", 0xe03e},                  // radio
    {"phone", 0xe0cd},                  // phone
    {"person.crop.rectangle", 0xe416},  // portrait
    {"hand.raised.slash", 0xe925},      // pan_tool
    {"waveform.and.mic", 0xe8c8},       // settings_voice
    {"xmark.circle", 0xe888},           // highlight_off
    {"arrow.counterclockwise", 0xe042}, // replay
    {"rectangle", 0xe3c6},              // crop_square
    {"oval", 0xe40c},                   // panorama_fish_eye
    {"rectangle.dashed", 0xe3c2},       // crop_free
    {"plus.circle", 0xe147},            // add_circle
    // left sidebar, media browser, transitions, edit history and preview instruments
    {"photo.on.rectangle", 0xe413},                       // photo_library
    {"photo.on.rectangle.angled", 0xe3b6},                // collections
    {"sparkles", 0xe65f},                                 // auto_awesome
    {"rectangle.connected.to.line.below", 0xe3b9},        // compare
    {"clock.arrow.circlepath", 0xe889},                   // history
    {"photo", 0xe410},                                    // photo
    {"plus.rectangle", 0xe146},                           // add_box
    {"crop", 0xe3be},                                     // crop
    {"arrow.up.and.down.and.arrow.left.and.right", 0xe89f}, // open_with
    {"wand.and.stars", 0xe663},                           // auto_fix_high
    {"gauge.with.dots.needle.bottom.50percent", 0xe9e4},  // speed
    {"diamond", 0xe3fa},                                  // style
    {"rectangle.3.group", 0xe8f2},                        // view_stream
    {"circle.lefthalf.striped.horizontal", 0xe3e9},       // gradient
    {"circle.righthalf.filled", 0xe3a9},                  // brightness_4
    {"circle.lefthalf.filled", 0xe3ab},                   // brightness_6
    {"arrow.left.square", 0xe5c4},                        // arrow_back
    {"arrow.right.square", 0xe5c8},                       // arrow_forward
    {"arrow.up.square", 0xe5d8},                          // arrow_upward
    {"arrow.down.square", 0xe5db},                        // arrow_downward
    {"rectangle.lefthalf.filled", 0xe22e},                // border_left
    {"rectangle.righthalf.filled", 0xe230},               // border_right
    {"rectangle.tophalf.filled", 0xe232},                 // border_top
    {"rectangle.bottomhalf.filled", 0xe229},              // border_bottom
    {"rectangle.leadingthird.inset.filled", 0xe5dc},      // first_page
    {"rectangle.trailingthird.inset.filled", 0xe5dd},     // last_page
    {"rectangle.topthird.inset.filled", 0xe25a},          // vertical_align_top
    {"rectangle.bottomthird.inset.filled", 0xe258},       // vertical_align_bottom
    {"aqi.low", 0xe3a5},                                  // blur_on
    {"bolt.fill", 0xe3e7},                                // flash_on
    {"arrow.triangle.2.circlepath", 0xe863},              // autorenew
    {"book.pages", 0xea19},                               // menu_book
    {"drop.circle", 0xe91c},                              // opacity
    {"hand.draw", 0xe155},                                // gesture
    {"line.3.horizontal", 0xe5d2},                        // menu
    // sheets
    {"xmark", 0xe5cd},     // close
    // onboarding tour (its other targets' symbols are the toolbar's and the preview's)
    {"rectangle.split.3x1", 0xe8ec}, // view_column
    {"pencil.and.ruler", 0xf10a},    // design_services
    {"checkmark", 0xe5ca}, // check
    // effect rows, effects list and the colour palette menu
    {"eye", 0xe8f4},           // visibility
    {"eye.slash", 0xe8f5},     // visibility_off
    {"chevron.up", 0xe5ce},    // expand_less
    {"chevron.down", 0xe5cf},  // expand_more
    {"plus", 0xe145},          // add
    {"paintbrush", 0xe3ae},    // brush
    {"circle.dashed", 0xe836}, // radio_button_unchecked
    // clips on the lanes
    {"speaker.slash.fill", 0xe04f},                               // volume_off
    {"slider.horizontal.below.square.and.square.filled", 0xe429}, // tune
    {"hand.point.up.left", 0xe913},                               // touch_app
    // auto-caption sheet
    {"lock.shield.fill", 0xe8e8},            // verified_user
    {"text.badge.checkmark", 0xe065},        // playlist_add_check
    // publish sheet
    {"camera.filters", 0xe43b}, // photo_filter
    {"bubble.left.fill", 0xe0ca}, // chat_bubble
    {"folder.fill", 0xe2c7}, // folder
    {"doc.fill", 0xe873}, // description
    {"clock", 0xe8b5}, // schedule
    {"safari", 0xe80b}, // public
    {"doc.on.clipboard.fill", 0xe14f}, // content_paste
    {"envelope", 0xe0be}, // email
    // effect and preset tiles, the LUT browser and the colour tab
    {"sun.max", 0xe430},                                           // wb_sunny
    {"drop.fill", 0xe798},                                         // water_drop
    {"camera.aperture", 0xe3af},                                   // camera
    {"thermometer.medium", 0xf076},                                // thermostat
    {"sun.and.horizon", 0xe1c6},                                   // wb_twilight
    {"shadow", 0xe427},                                            // tonality
    {"photo.artframe", 0xe3de},                                    // filter_frames
    {"moon.fill", 0xe51c},                                         // dark_mode
    {"aqi.medium", 0xe3a3},                                        // blur_linear
    {"camera", 0xe412},                                            // photo_camera
    {"circle.fill", 0xef4a},                                       // circle
    {"viewfinder", 0xe3b4},                                        // center_focus_strong
    {"light.max", 0xe3e4},                                         // flare
    {"triangle", 0xe86b},                                          // change_history
    {"square.stack.3d.up", 0xe53b},                                // layers
    {"rotate.right", 0xe41a},                                      // rotate_right
    {"rays", 0xe436},                                              // wb_iridescent
    {"squareshape.split.3x3", 0xe3ec},                             // grid_on
    {"waveform.path", 0xe3ea},                                     // grain
    {"circle.grid.3x3", 0xe6dd},                                   // bubble_chart
    {"square.dashed", 0xe3c2},                                     // crop_free
    {"paintbrush.pointed", 0xe243},                                // format_paint
    {"diamond.fill", 0xead5},                                      // diamond
    {"wind", 0xefd8},                                              // air
    {"scope", 0xe3dc},                                             // filter_center_focus
    {"flame.fill", 0xef55},                                        // local_fire_department
    {"arrow.left.and.right", 0xe3e8},                              // flip
    {"star.fill", 0xe838},                                         // star
    {"star", 0xe83a},                                              // star_border
    {"arrow.left.arrow.right", 0xe8d4},                            // swap_horiz
    {"arrow.up.arrow.down", 0xe8d5},                               // swap_vert
    {"person.and.background.dotted", 0xe1bc},                      // wallpaper
    {"waveform.path.badge.plus", 0xe01d},                          // equalizer
    {"waveform.badge.magnifyingglass", 0xe049},                    // surround_sound
    {"circle.grid.3x3.circle", 0xe3a2},                            // blur_circular
    {"point.topleft.down.to.point.bottomright.curvepath", 0xe922}, // timeline
    {"paintpalette.fill", 0xe3b7},                                 // color_lens
    {"cube.fill", 0xe9fe},                                         // view_in_ar
    {"bolt.horizontal.fill", 0xec1c},                              // electric_bolt
    {"tv", 0xe333},                                                // tv
    {"display", 0xe30c},                                           // desktop_windows
    {"cloud.fill", 0xe2bd},                                        // cloud
    {"checkmark.icloud", 0xe2bf},                                  // cloud_done
    {"icloud.slash", 0xe2c1},                                      // cloud_off
    {"arrow.clockwise.icloud", 0xe627},                            // sync
    {"exclamationmark.icloud", 0xe629},                            // sync_problem
    {"film.stack", 0xe43a},                                        // movie_filter
    {"square.grid.3x3.fill", 0xe5c3},                              // apps
    {"wand.and.rays", 0xe664},                                     // auto_fix_normal
    {"iphone.gen3.radiowaves.left.and.right", 0xe62d},             // vibration
    {"video.fill", 0xe04b},                                        // videocam
    {"figure.walk", 0xe536},                                       // directions_walk
    {"chevron.right", 0xe5cc},                                     // chevron_right
    {"plus.circle.fill", 0xe147},                                  // add_circle
    {"photo.stack", 0xe43c},                                       // burst_mode
    {"eyedropper", 0xe3b8},                                        // colorize
    // track headers and the clip menu
    {"eye.fill", 0xe8f4},                       // visibility
    {"eye.slash.fill", 0xe8f5},                 // visibility_off
    {"speaker.wave.2.fill", 0xe050},            // volume_up
    {"speaker.slash", 0xe04f},                  // volume_off
    {"headphones", 0xe310},                     // headset
    {"lock.open.fill", 0xe898},                 // lock_open
    {"scissors.badge.ellipsis", 0xe14e},        // content_cut
    {"plus.square.on.square", 0xe02e},          // library_add
    {"trash.fill", 0xe92b},                     // delete_forever
    {"doc.on.doc.fill", 0xe173},                // file_copy
    {"arrow.right.arrow.left", 0xe8d4},         // swap_horiz
    // text inspectors, font browser and text preset browser
    {"paintbrush.fill", 0xe3ae}, // brush
    // sound panel
    {"play.circle.fill", 0xe038},    // play_circle_filled
    {"pause.circle.fill", 0xe035},   // pause_circle_filled
    {"arrow.down.circle", 0xe884},   // get_app
    {"music.note.list", 0xe030},     // library_music
    {"music.quarternote.3", 0xe03d}, // queue_music
    {"square.grid.2x2", 0xe5c3},     // apps
    // record sheet, region picker and floating preview
    {"rectangle.on.rectangle", 0xe0e2}, // screen_share
    {"video.slash.fill", 0xe04c},       // videocam_off
    {"mic.slash.fill", 0xe02b},         // mic_off
    {"gear", 0xe8b8},                   // settings
    {"info.circle", 0xe88f},            // info_outline
    {"pip", 0xe8aa},                    // picture_in_picture
    {"folder.badge.plus", 0xe2cc},      // create_new_folder
    {"timeline.selection", 0xe03b},     // playlist_add
    {"lock.shield", 0xe32a},            // security
    {"arrow.clockwise", 0xe5d5},        // refresh
    {"stop.fill", 0xe047},              // stop
};

const QString& iconFamily() {
    // Installed fonts are found by family; the packaged file is added explicitly in case the
    // font configuration does not list it.
    static const QString family = [] {
        const QString wanted = QStringLiteral("Material Icons");
        if (QFontDatabase::families().contains(wanted)) return wanted;
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
        const QStringList added = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return added.isEmpty() ? QString() : added.front();
    }();
    return family;
}

} // namespace

std::optional<QChar> glyph(QStringView symbolName) {
    for (const IconRow& row : kIcons)
        if (symbolName == QLatin1StringView(row.symbolName)) return QChar(row.codepoint);
    return std::nullopt;
}

std::optional<QFont> iconFont(double pixelSize, QFont::Weight weight) {
    if (iconFamily().isEmpty()) return std::nullopt;
    QFont font(iconFamily());
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::NoFontMerging); // never substitute another font's glyph
    return font;
}

void paint(QPainter& painter, const QRectF& rect, QStringView symbolName, const QColor& color,
           double pixelSize, QFont::Weight weight) {
    const double size = pixelSize > 0 ? pixelSize : rect.height();
    const auto character = glyph(symbolName);
    const auto font = iconFont(size, weight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (character && font) {
        painter.setFont(*font);
        painter.setPen(color);
        painter.drawText(rect, Qt::AlignCenter, QString(*character));
    } else {
        const double side = size * 0.7;
        const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
        painter.setPen(QPen(color, std::max(1.0, size / 14)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, side / 5, side / 5);
    }
    painter.restore();
}

QPixmap pixmap(QStringView symbolName, int pixelSize, const QColor& color, QFont::Weight weight) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap out(QSize(pixelSize, pixelSize) * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(painter, QRectF(0, 0, pixelSize, pixelSize), symbolName, color, pixelSize, weight);
    return out;
}

QIcon icon(QStringView symbolName, int pixelSize, const QColor& color) {
    return QIcon(pixmap(symbolName, pixelSize, color));
}

} // namespace cutova::IconRegistry
