#ifndef CORVANE_IPPIPE_CONNECTREQUEST_H
#define CORVANE_IPPIPE_CONNECTREQUEST_H

// The kind of connection asked for: any, the user's own account (standard),
// or a restricted one under the program's fixed account.
enum ConnectMode {
    CONNECTMODE_ANY = 0,
    CONNECTMODE_STD = 1,
    CONNECTMODE_RSTR = 2,
};

#endif
