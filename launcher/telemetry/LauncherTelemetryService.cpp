#include "LauncherTelemetryService.h"

#include "KestrelynIdentity.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

const QString LauncherTelemetryService::shownMessagesKey = QStringLiteral("telemetry.shownMessages.v1");

namespace {
constexpr int messageTimeoutMs = 5000;
constexpr int pictureTimeoutMs = 8000;

// Runs `task` on the main thread. The application object outlives every service, so this is
// safe to call from any thread; tasks check their own weak pointers there.
void onMainThread(std::function<void()> task)
{
    deliverTo(QCoreApplication::instance(), std::move(task));
}
} // namespace

LauncherTelemetryService::LauncherTelemetryService(QUrl apiBaseURL, QString launcherVersion, QString launcherBuild,
                                                   QString defaultsFile, Loader loader, QObject *parent)
    : QObject(parent), m_apiBaseURL(std::move(apiBaseURL)), m_launcherVersion(std::move(launcherVersion)),
      m_launcherBuild(std::move(launcherBuild)), m_defaultsFile(std::move(defaultsFile)), m_loader(std::move(loader)),
      m_queue(KestrelynIdentity::bundleIdentifier() + QStringLiteral(".telemetry"))
{
}

LauncherTelemetryService::~LauncherTelemetryService() = default;

std::unique_ptr<QSettings> LauncherTelemetryService::openDefaults() const
{
    if (m_defaultsFile.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_defaultsFile, QSettings::IniFormat);
}

void LauncherTelemetryService::fetchAnnouncement(LauncherMessageTrigger trigger, AnnouncementCompletion completion)
{
    QPointer<LauncherTelemetryService> self(this);
    const auto none = [self, completion] {
        onMainThread([self, completion] {
            if (self)
                completion(std::nullopt);
        });
    };
    const std::optional<QUrl> url = AnnouncementRules::messageURL(m_apiBaseURL, trigger, m_launcherVersion);
    if (!url) {
        none();
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(messageTimeoutMs);

    const QUrl apiBaseURL = m_apiBaseURL;
    m_loader(request, AnnouncementRules::messageByteLimit, [self, trigger, apiBaseURL, none, completion](
                                                               const BoundedLoadResult &answer) {
        if (!answer.succeeded() || answer.status != 200 || answer.mimeType() != QLatin1String("application/json")) {
            none();
            return;
        }
        const std::optional<MessageResponse> message = MessageResponse::decode(answer.body);
        if (!message || !AnnouncementRules::isValid(*message, trigger)) {
            none();
            return;
        }
        const auto deliver = [self, message = *message, completion](const QImage &image) {
            onMainThread([self, message, image, completion] {
                if (self)
                    self->deliver(message, image, completion);
            });
        };
        if (!message->imageURL || !AnnouncementRules::isAllowedImageURL(*message->imageURL, apiBaseURL)) {
            deliver(QImage());
            return;
        }
        onMainThread([self, url = *message->imageURL, deliver] {
            if (self)
                self->loadImage(url, deliver);
        });
    });
}

void LauncherTelemetryService::loadImage(const QUrl &url, std::function<void(QImage)> completion) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "image/png, image/jpeg");
    request.setTransferTimeout(pictureTimeoutMs);
    m_loader(request, AnnouncementRules::pictureByteLimit, [completion](const BoundedLoadResult &answer) {
        if (!answer.succeeded()) {
            completion(QImage());
            return;
        }
        completion(AnnouncementRules::acceptPicture(answer.status, answer.mimeType(), answer.body));
    });
}

void LauncherTelemetryService::deliver(const MessageResponse &message, const QImage &image,
                                       AnnouncementCompletion completion)
{
    QPointer<LauncherTelemetryService> self(this);
    m_queue.async([this, self, message, image, completion] {
        std::optional<LauncherAnnouncement> announcement =
            LauncherAnnouncement{message.id, message.title, message.text, image};
        if (message.showOnce) {
            auto defaults = openDefaults();
            const QVariant stored = defaults->value(shownMessagesKey);
            // Anything but a list of ids is treated as an empty memory.
            QStringList shown;
            if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList)
                shown = stored.toStringList();
            if (shown.contains(message.id)) {
                announcement.reset();
            } else {
                defaults->setValue(shownMessagesKey, AnnouncementRules::rememberShown(shown, message.id));
                defaults->sync();
            }
        }
        onMainThread([self, announcement, completion] {
            if (self)
                completion(announcement);
        });
    });
}
