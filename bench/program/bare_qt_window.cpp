// The peer of the program's start-up: a bare Qt Widgets window of the same size, which prints the
// same line as the program at its first painted frame.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>

namespace {

QElapsedTimer sinceStart;

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (painted_) return;
        painted_ = true;
        std::fprintf(stderr, "[startup] first frame painted after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    sinceStart.start();
    QApplication app(argc, argv);
    Window w;
    w.setWindowTitle("Velquin");
    w.move(10, 10);
    w.resize(1280, 720);
    w.show();
    return app.exec();
}
