// kestrelyn-gallery: shows every theme control in each of its states.
//   --screenshot FILE   render the first frame to FILE (PNG) and quit
//   --first-frame       print "first-frame <ms>" once the first frame is on screen, then quit
//   --minimal           show an empty Qt Quick scene instead (a baseline for the benchmark)
#include "gallery.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQuickView>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrelyn Gallery"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the gallery to <file> and quit."),
                                        QStringLiteral("file"));
    const QCommandLineOption firstFrame(QStringLiteral("first-frame"),
                                        QStringLiteral("Report when the first frame is shown, then quit."));
    const QCommandLineOption minimal(QStringLiteral("minimal"), QStringLiteral("Show an empty scene instead."));
    parser.addOption(screenshot);
    parser.addOption(firstFrame);
    parser.addOption(minimal);
    parser.process(app);

    std::unique_ptr<QQuickView> view;
    if (parser.isSet(minimal)) {
        view = std::make_unique<QQuickView>();
        auto *component = new QQmlComponent(view->engine(), view.get());
        component->setData("import QtQuick\nRectangle { width: 640; height: 480; color: \"black\" }", QUrl());
        view->setContent(QUrl(), component, component->create());
        view->resize(640, 480);
    } else {
        view = kestrelyn::gallery::createGalleryView();
    }
    if (view->status() != QQuickView::Ready) {
        for (const auto &error : view->errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }

    if (parser.isSet(firstFrame)) {
        QObject::connect(view.get(), &QQuickWindow::frameSwapped, &app, [&] {
            std::printf("first-frame %.1f\n", sinceStart.nsecsElapsed() / 1e6);
            std::fflush(stdout);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }, Qt::SingleShotConnection);
    }
    // A laptop-sized window that fits the screen; the gallery scrolls inside it.
    // A screenshot shows the whole gallery instead.
    if (!parser.isSet(screenshot)) {
        QSize room(1440, 900);
        if (const QScreen *screen = view->screen())
            room = room.boundedTo(screen->availableGeometry().size());
        view->resize(view->size().boundedTo(room));
    }
    view->show();

    if (parser.isSet(screenshot)) {
        const QImage image = view->grabWindow();
        if (image.isNull() || !image.save(parser.value(screenshot))) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(parser.value(screenshot)));
            return 1;
        }
        return 0;
    }
    return app.exec();
}
