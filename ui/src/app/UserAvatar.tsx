import type { Profile } from '../backend/types';
import { initials } from './progress';

export function UserAvatar({ profile }: { profile: Profile }) {
  if (profile.avatar) return <img className="user-avatar" src={profile.avatar} alt="" width={28} height={28} />;
  return (
    <span className="user-avatar user-avatar--initials" aria-hidden="true">
      {initials(profile.name || profile.email)}
    </span>
  );
}
