// The known keys of each record as read from JSON, in record order: the
// key, whether it must be present, and the member it fills. Both readers
// (the reference reader in model.cpp and the fast reader) expand these
// lists with their own field maker F(Record, key, required, member), so the
// two cannot disagree on the schema. Private to src/model.
#pragma once

#define TV_BROADCAST_FIELDS(F)                \
  F(Broadcast, "path", true, path)            \
  F(Broadcast, "displayName", true, display_name)

#define TV_YDREF_FIELDS(F)                    \
  F(YdRef, "episodeUid", true, episode_uid)   \
  F(YdRef, "itemUid", true, item_uid)

#define TV_ASSET_FIELDS(F)                          \
  F(Asset, "id", true, id)                          \
  F(Asset, "displayName", true, display_name)       \
  F(Asset, "mediatype", true, mediatype)            \
  F(Asset, "source", true, source)                  \
  F(Asset, "localPath", false, local_path)          \
  F(Asset, "remoteUrl", false, remote_url)          \
  F(Asset, "status", true, status)                  \
  F(Asset, "yarrowdesk", false, yarrowdesk)         \
  F(Asset, "rechthebbende", false, rechthebbende)   \
  F(Asset, "fotobron", false, fotobron)

#define TV_BLOCK_FIELDS(F)               \
  F(Block, "asset", true, asset)         \
  F(Block, "type", true, type)           \
  F(Block, "start", true, start)         \
  F(Block, "duration", true, duration)         \
  F(Block, "assetStart", false, asset_start)   \
  F(Block, "score", false, score)

#define TV_RESULT_ROW_FIELDS(F)                       \
  F(ResultRow, "id", true, id)                        \
  F(ResultRow, "start", true, start)                  \
  F(ResultRow, "end", true, end)                      \
  F(ResultRow, "reference", true, reference)          \
  F(ResultRow, "description", true, description)      \
  F(ResultRow, "type", true, type)                    \
  F(ResultRow, "rightholder", false, rightholder)     \
  F(ResultRow, "assetStart", false, asset_start)      \
  F(ResultRow, "checked", false, checked)

#define TV_SKIPPED_ASSET_FIELDS(F)           \
  F(SkippedAsset, "id", true, id)            \
  F(SkippedAsset, "asset", true, asset)      \
  F(SkippedAsset, "reason", true, reason)

#define TV_SESSION_REF_FIELDS(F)      \
  F(SessionRef, "id", true, id)       \
  F(SessionRef, "name", true, name)

#define TV_SESSION_INDEX_FIELDS(F)                  \
  F(SessionIndex, "version", true, version)         \
  F(SessionIndex, "sessions", false, sessions)

#define TV_PROJECT_FIELDS(F)                              \
  F(Project, "version", true, version)                    \
  F(Project, "projectId", true, project_id)               \
  F(Project, "name", false, name)                         \
  F(Project, "status", false, status)                     \
  F(Project, "broadcast", false, broadcast)               \
  F(Project, "assets", true, assets)                      \
  F(Project, "lastResult", false, last_result)            \
  F(Project, "resultRows", false, result_rows)            \
  F(Project, "startTimecode", false, start_timecode)     \
  F(Project, "skipped", false, skipped)
