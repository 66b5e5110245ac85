# Sourced by the ARM scripts: apt_setup FOLDER makes a private apt state
# under the folder for Debian 12's armel packages from $MIRROR and updates
# its lists; APT_CONFIG="FOLDER/apt.conf" then points apt-get at it (the
# host's dpkg is never asked to add a foreign architecture).
apt_setup() {
    state="$1"
    mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/sources.list.d" \
             "$state/preferences.d"
    : > "$state/status"
    echo "deb [arch=armel signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR bookworm main" \
        > "$state/sources.list"
    cat > "$state/apt.conf" <<EOF
Dir::State "$state";
Dir::State::lists "$state/lists";
Dir::State::status "$state/status";
Dir::Cache "$state";
Dir::Cache::archives "$state/archives";
Dir::Etc::SourceList "$state/sources.list";
Dir::Etc::SourceParts "$state/sources.list.d";
Dir::Etc::Preferences "$state/preferences";
Dir::Etc::PreferencesParts "$state/preferences.d";
APT::Architecture "armel";
APT::Architectures { "armel"; };
APT::Sandbox::User "root";
Acquire::Languages "none";
EOF
    APT_CONFIG="$state/apt.conf" apt-get update -qq
}

