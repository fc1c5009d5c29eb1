#include "Bookmark.h"

#include "LauncherError.h"

#import <Foundation/Foundation.h>

namespace {

[[noreturn]] void fail(NSError *error)
{
    throw SystemError(QString::fromNSString(error.localizedDescription ?: @"The bookmark could not be used"));
}

class FoundationBookmarking final : public Bookmarking {
public:
    QByteArray create(const QString &path) const override
    {
        @autoreleasepool {
            NSError *error = nil;
            NSURL *url = [NSURL fileURLWithPath:path.toNSString()];
            NSData *data = [url bookmarkDataWithOptions:0 includingResourceValuesForKeys:nil relativeToURL:nil error:&error];
            if (!data)
                fail(error);
            return QByteArray::fromNSData(data);
        }
    }

    BookmarkResolution resolve(const QByteArray &data) const override
    {
        @autoreleasepool {
            NSError *error = nil;
            BOOL stale = NO;
            NSURL *url = [NSURL URLByResolvingBookmarkData:data.toNSData()
                                                   options:NSURLBookmarkResolutionWithoutUI
                                             relativeToURL:nil
                                       bookmarkDataIsStale:&stale
                                                     error:&error];
            if (!url)
                fail(error);
            return {QString::fromNSString(url.path), stale == YES};
        }
    }
};
}

std::shared_ptr<const Bookmarking> makeSystemBookmarking() { return std::make_shared<FoundationBookmarking>(); }
