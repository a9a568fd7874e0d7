// libktSkin.so: the host's look for dialogs. SkinDialogForm gives a
// dialog's header (the panel "PanelHead") the blue header picture and
// colours the header line and the footer ("PanelFoot") from the host's
// shared colour block, so that dialogs match the grids of the same host:
//   header background  the header picture "MAP_TOOLBG" that the dialog's
//                      module carries in its resources (":/dialogs/
//                      MAP_TOOLBG"), stretched over the header in its
//                      background image "imgbg" (or, for a header without
//                      one, painted as the header's background); without
//                      the picture, GridSelectedColor (offset 268). Its
//                      labels in black or white, whichever reads better on
//                      it;
//   header line        StateFontColor (offset 308) on "lblSubTitleBottomLine";
//   footer background  GridEvenRowColor (offset 260).
// The block is the POSIX shared-memory object "/GlobalMemoryVariantOf" +
// the application handle (the application's "ktApplicationHandle"
// property, else the process id), opened read-only for each call. Without
// a block, or for a form without those panels, nothing changes. The flag
// is accepted and not interpreted (the module always passes 0).
//
// Skinned widgets carry the dynamic property "ktSkinned" = true.

#include "shell/HostExports.h"

#include <QCoreApplication>
#include <QBrush>
#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#define KT_HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kBlockSize = 352;

struct Colours {
    quint32 even = 0, selected = 0, stateFont = 0;
};

std::optional<Colours> readBlock()
{
    qint64 handle = getpid();
    if (QCoreApplication *app = QCoreApplication::instance()) {
        bool ok = false;
        const qint64 h = app->property("ktApplicationHandle").toLongLong(&ok);
        if (ok)
            handle = h;
    }
    const QByteArray name = "/GlobalMemoryVariantOf" + QByteArray::number(handle);
    const int fd = shm_open(name.constData(), O_RDONLY, 0);
    if (fd < 0)
        return std::nullopt;
    // A block shorter than its layout would fault (SIGBUS) on the first
    // read past its end: treat it as no block.
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < kBlockSize) {
        close(fd);
        return std::nullopt;
    }
    void *p = mmap(nullptr, kBlockSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return std::nullopt;
    auto at = [p](int offset) {
        const auto *b = static_cast<const unsigned char *>(p) + offset;
        return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
    };
    Colours c;
    c.even = at(260);
    c.selected = at(268);
    c.stateFont = at(308);
    munmap(p, kBlockSize);
    return c;
}

// The class library's colour encoding: 0x00BBGGRR, or a system colour (top
// byte 0x80, low byte its index), taken from the application's palette.
QColor toColor(quint32 v, const QPalette &pal)
{
    if ((v >> 24) == 0x80) {
        switch (v & 0xff) {
        case 1: return pal.color(QPalette::Window);        // desktop
        case 5: return pal.color(QPalette::Base);          // window
        case 8: return pal.color(QPalette::Text);          // window text
        case 13: return pal.color(QPalette::Highlight);
        case 14: return pal.color(QPalette::HighlightedText);
        case 15: return pal.color(QPalette::Button);       // button face
        case 16: return pal.color(QPalette::Mid);          // button shadow
        case 18: return pal.color(QPalette::ButtonText);
        default: return pal.color(QPalette::Window);
        }
    }
    return QColor(int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff));
}

void paint(QWidget *w, const QColor &background)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, background);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    w->setProperty("ktSkinned", true);
}

// The header picture of the dialog's module; null when it has none.
QPixmap headerPicture()
{
    return QPixmap(QStringLiteral(":/dialogs/MAP_TOOLBG"));
}

// Lays the picture over the whole header, under its labels. Answers the
// picture's mean colour, by which the labels' colour is chosen.
QColor paintPicture(QWidget *head, const QPixmap &picture)
{
    const QColor mean = picture.toImage().scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
    paint(head, mean);
    QWidget *bg = head->findChild<QWidget *>(QStringLiteral("imgbg"), Qt::FindDirectChildrenOnly);
    const QMetaObject *mo = bg ? bg->metaObject() : nullptr;
    if (mo && mo->indexOfProperty("Picture") >= 0 && mo->indexOfProperty("Stretch") >= 0 &&
        mo->indexOfProperty("Align") >= 0) {
        bg->setProperty("Picture", picture);
        bg->setProperty("Stretch", true);
        bg->setProperty("Align", 5);  // alClient: what the header line leaves
        bg->lower();
        bg->show();
        bg->setProperty("ktSkinned", true);
    } else {
        QPalette pal = head->palette();
        pal.setBrush(QPalette::Window, QBrush(picture.scaled(head->size(), Qt::IgnoreAspectRatio,
                                                             Qt::SmoothTransformation)));
        head->setPalette(pal);
    }
    return mean;
}

}  // namespace

KT_HOST_EXPORT void SkinDialogForm(QWidget *form, int flag)
{
    (void)flag;
    if (!form)
        return;
    const std::optional<Colours> c = readBlock();
    if (!c)
        return;
    const QPalette base = form->palette();
    if (auto *head = form->findChild<QWidget *>(QStringLiteral("PanelHead"))) {
        QColor bg = toColor(c->selected, base);
        const QPixmap picture = headerPicture();
        if (picture.isNull())
            paint(head, bg);
        else
            bg = paintPicture(head, picture);
        const QColor text = bg.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
        for (QLabel *l : head->findChildren<QLabel *>()) {
            if (l->objectName() == QLatin1String("lblSubTitleBottomLine")) {
                paint(l, toColor(c->stateFont, base));
                continue;
            }
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, text);
            l->setPalette(pal);
        }
    }
    if (auto *foot = form->findChild<QWidget *>(QStringLiteral("PanelFoot")))
        paint(foot, toColor(c->even, base));
}

static_assert(std::is_same_v<decltype(&SkinDialogForm), TSkinDialogForm>);
