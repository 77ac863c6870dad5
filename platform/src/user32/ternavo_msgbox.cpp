// ternavo-msgbox: the message-box program behind MessageBoxW.
//
//   ternavo-msgbox <caption> <text> <style> <parent pid>
//
// Opens the X display itself and shows a modal dialog: the caption as the
// window title, the text as it stands (drawn literally, never interpreted
// as markup or a format), the icon the style asks for and one button
// labelled OK.  Exit status: 1 (IDOK) when the box was closed, by the
// button, Return, Escape, the window manager, or the display going away;
// 2 when no display can be opened; 3 on bad arguments; 4 when the parent
// was gone before the box was shown.
//
// The box belongs to the process that asked for it: it ends with its
// parent (PR_SET_PDEATHSIG, set before the parent is compared with the pid
// it passed, so a parent that ended in between is seen either way), and
// the terminal's Ctrl-C, Ctrl-\ and hang-up, which reach the whole process
// group, are ignored (the parent starts it with them blocked, so none can
// arrive before they are ignored).
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int c_nIdOk = 1;
constexpr int c_nNoDisplay = 2;
constexpr int c_nBadArguments = 3;
constexpr int c_nParentGone = 4;

constexpr unsigned c_nIconMask = 0xF0;
constexpr unsigned c_nIconError = 0x10;
constexpr unsigned c_nIconQuestion = 0x20;
constexpr unsigned c_nIconWarning = 0x30;
constexpr unsigned c_nIconInformation = 0x40;

int OnDisplayLost(Display*) { _exit(c_nIdOk); }

// Splits the text into lines that fit the width (words kept whole where
// possible; explicit line breaks kept).
std::vector<std::string> WrapLines(const std::string& text, int width) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string para =
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string line;
        size_t i = 0;
        while (i < para.size()) {
            size_t sp = para.find(' ', i);
            std::string word =
                para.substr(i, sp == std::string::npos ? std::string::npos : sp - i + 1);
            std::string candidate = line + word;
            if (!line.empty() &&
                fl_width(candidate.c_str(), static_cast<int>(candidate.size())) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            if (sp == std::string::npos) break;
            i = sp + 1;
        }
        lines.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Draws its text literally: the low-level fl_draw(str, n, x, y) knows no
// symbols, shortcuts or formats.
class LiteralText : public Fl_Box {
public:
    LiteralText(int x, int y, int w, int h, std::vector<std::string> lines)
        : Fl_Box(x, y, w, h), m_lines(std::move(lines)) {}
    void draw() override {
        draw_box();
        fl_font(FL_HELVETICA, 14);
        fl_color(FL_FOREGROUND_COLOR);
        int lineHeight = fl_height();
        int yLine = y() + fl_height() - fl_descent();
        for (const std::string& line : m_lines) {
            fl_draw(line.c_str(), static_cast<int>(line.size()), x(), yLine);
            yLine += lineHeight;
        }
    }

private:
    std::vector<std::string> m_lines;
};

class Icon : public Fl_Box {
public:
    Icon(int x, int y, int w, int h, unsigned style)
        : Fl_Box(x, y, w, h), m_style(style & c_nIconMask) {}
    void draw() override {
        const char* glyph = nullptr;
        Fl_Color color = FL_BLUE;
        switch (m_style) {
            case c_nIconError:
                glyph = "X";
                color = FL_RED;
                break;
            case c_nIconQuestion:
                glyph = "?";
                break;
            case c_nIconWarning:
                glyph = "!";
                color = fl_rgb_color(220, 160, 0);
                break;
            case c_nIconInformation:
                glyph = "i";
                break;
            default:
                return;
        }
        fl_color(color);
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        fl_font(FL_HELVETICA_BOLD, h() * 2 / 3);
        int tw = static_cast<int>(fl_width(glyph, 1));
        fl_draw(glyph, 1, x() + (w() - tw) / 2, y() + (h() + fl_height()) / 2 - fl_descent());
    }

private:
    unsigned m_style;
};

void OnOk(Fl_Widget*, void* window) { static_cast<Fl_Window*>(window)->hide(); }

}  // namespace

// Ties the program to its parent, and makes the terminal's signals pass it
// by.  False when the parent is not the one that passed its pid.
bool StayWithParent(const char* pszParent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char* pEnd = nullptr;
    const long nParent = strtol(pszParent, &pEnd, 10);
    if (*pszParent == '\0' || *pEnd != '\0' || nParent != static_cast<long>(getppid()))
        return false;
    sigset_t terminal;
    sigemptyset(&terminal);
    for (int nSignal : {SIGINT, SIGQUIT, SIGHUP}) {
        signal(nSignal, SIG_IGN);
        sigaddset(&terminal, nSignal);
    }
    sigprocmask(SIG_UNBLOCK, &terminal, nullptr);
    return true;
}

int main(int argc, char** argv) {
    if (argc != 5) return c_nBadArguments;
    if (!StayWithParent(argv[4])) return c_nParentGone;
    const std::string caption = argv[1];
    const std::string text = argv[2];
    unsigned style = static_cast<unsigned>(strtoul(argv[3], nullptr, 10));

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return c_nNoDisplay;
    fl_open_display(display);
    XSetIOErrorHandler(OnDisplayLost);

    const bool hasIcon = (style & c_nIconMask) != 0;
    const int margin = 12, iconSize = 40, textWidth = 360, buttonWidth = 90, buttonHeight = 28;
    fl_font(FL_HELVETICA, 14);
    std::vector<std::string> lines = WrapLines(text, textWidth);
    int textHeight = static_cast<int>(lines.size()) * fl_height();
    if (textHeight < iconSize) textHeight = iconSize;
    int textX = margin + (hasIcon ? iconSize + margin : 0);
    int width = textX + textWidth + margin;
    int height = margin + textHeight + margin + buttonHeight + margin;

    Fl_Window window(width, height);
    window.copy_label(caption.c_str());
    if (hasIcon) new Icon(margin, margin, iconSize, iconSize, style);
    new LiteralText(textX, margin, textWidth, textHeight, lines);
    auto* ok = new Fl_Return_Button(width - margin - buttonWidth, height - margin - buttonHeight,
                                    buttonWidth, buttonHeight, "OK");
    ok->callback(OnOk, &window);
    window.end();
    window.set_modal();
    window.show();
    while (window.shown()) Fl::wait();
    return c_nIdOk;
}
